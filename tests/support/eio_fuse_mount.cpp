/*
 * Mounts a FUSE file system, served by a Python script over a backing image, for the life of a
 * fuse_image. The constructor checks the prerequisites, forks the script, then waits for the
 * mount's image file to appear; each failure leaves a reason behind, which makes usable() false.
 * The destructor unmounts, waits for the child to exit, and kills it if it lingers.
 */
#include "tests/support/eio_fuse_mount.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/fat_image.h"

fuse_image::fuse_image(const std::string& backing, const std::string& mount,
                       const std::vector<std::string>& options)
    : mount_(mount) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        reason_ = "/dev/fuse is not available";
        return;
    }
    if (fat_image::run("/usr/bin/python3 -c 'import fusepy'").status != 0) {
        reason_ = "the python3-fusepy module is not installed";
        return;
    }
    ::mkdir(mount.c_str(), 0755);
    std::vector<std::string> args = {"/usr/bin/python3",
                                     QUORVANE_SOURCE_DIR "/tests/support/eio_fuse.py", backing,
                                     mount};
    args.insert(args.end(), options.begin(), options.end());
    // The child needs no setup of its own: it only swaps itself for the script with the arguments
    // built above.
    pid_ = ::fork();
    if (pid_ == 0) {
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait ends once the script serves mount/image; if it never appears, the child keeps
    // running and the destructor still unmounts and stops it.
    struct stat info {};
    while (std::chrono::steady_clock::now() < deadline) {
        if (::stat((mount + "/image").c_str(), &info) == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reason_ = "the FUSE file system did not come up";
}

fuse_image::~fuse_image() {
    // pid_ stays -1 when a prerequisite check returned early, so there is no child and no mount to
    // undo.
    if (pid_ <= 0) {
        return;
    }
    fat_image::run("fusermount -u " + fat_image::quote(mount_) + " 2>/dev/null");
    // Up to 100 polls of 50 ms give the child about five seconds to exit after the unmount before
    // SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}
