// Keeps C++ exceptions (an allocation that fails) from leaving the libraries' C entry points.
#ifndef TARNSIM_CORE_GUARDED_H
#define TARNSIM_CORE_GUARDED_H

namespace tarnsim {

template <typename R, typename F>
R guarded(R on_error, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_error;
    }
}

template <typename F>
void guarded_void(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace tarnsim

#endif
