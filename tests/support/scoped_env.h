// Sets an environment variable for the life of the object and then puts back
// what was there (the old value, or no variable at all).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class scoped_env {
public:
    scoped_env(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            saved_ = old;
        }
        set(value);
    }
    ~scoped_env() {
        if (saved_) {
            set(*saved_);
        } else {
#ifdef _WIN32
            _putenv_s(name_.c_str(), "");  // an empty value removes the variable
#else
            ::unsetenv(name_.c_str());
#endif
        }
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

    void set(const std::string& value) {
#ifdef _WIN32
        _putenv_s(name_.c_str(), value.c_str());
#else
        ::setenv(name_.c_str(), value.c_str(), 1);
#endif
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};
