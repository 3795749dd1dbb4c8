// A handle the system gave for an opened file or device, owned: it closes with
// its owner and moves but never copies. A descriptor on Linux, a HANDLE on
// Windows. The layers above only hold one; its system value (native) is for
// the platform's own code.
#pragma once

class owned_handle {
public:
#ifdef _WIN32
    using native_type = void*;
#else
    using native_type = int;
#endif
    // The value that holds nothing: -1 on Linux, INVALID_HANDLE_VALUE on Windows.
    static native_type none();

    owned_handle() noexcept : native_(none()) {}
    explicit owned_handle(native_type native) noexcept : native_(native) {}
    ~owned_handle() {
        reset();
    }
    owned_handle(owned_handle&& other) noexcept : native_(other.release()) {}
    owned_handle& operator=(owned_handle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    owned_handle(const owned_handle&) = delete;
    owned_handle& operator=(const owned_handle&) = delete;

    bool valid() const noexcept {
        return native_ != none();
    }
    explicit operator bool() const noexcept {
        return valid();
    }
    native_type native() const noexcept {
        return native_;
    }
    // Gives the value up without closing it.
    native_type release() noexcept {
        const native_type native = native_;
        native_ = none();
        return native;
    }
    // Closes what is held and takes native instead.
    void reset(native_type native = none()) noexcept;

private:
    native_type native_;
};

using native_handle = owned_handle::native_type;
