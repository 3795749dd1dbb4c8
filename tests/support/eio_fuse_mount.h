// The FUSE file system of tests/support/eio_fuse.py over an image, mounted for
// the life of the object; usable() is false, with the reason, where FUSE or
// the fusepy module is missing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class fuse_image {
public:
    fuse_image(const std::string& backing, const std::string& mount,
               const std::vector<std::string>& options);
    ~fuse_image();
    fuse_image(const fuse_image&) = delete;
    fuse_image& operator=(const fuse_image&) = delete;

    bool usable() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    std::string image() const { return mount_ + "/image"; }

private:
    std::string mount_;
    std::string reason_;
    pid_t pid_ = -1;
};
