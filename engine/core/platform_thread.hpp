#pragma once
// One object per thread, made on first use in that thread and destroyed when
// the thread ends.
//
// On Windows the object lives on the heap behind a fiber-local slot whose
// callback destroys it. A C++ thread_local with a destructor is not used
// there: MinGW-w64 emulates thread-local storage and frees it at thread exit
// before the thread_local destructors run, so those destructors read freed
// memory (a worker thread ending then corrupts the heap or crashes). Elsewhere
// it is a plain thread_local.
//
//   auto& scratch = platform::per_thread<Workspace>();

namespace korvane::platform {

// Lowers the calling thread's scheduling priority, for work beside a run
// that should take a core only when the run leaves one idle.
void lower_thread_priority();

#ifdef _WIN32

// A fiber-local slot (FlsAlloc) holding one pointer per thread; `cleanup` gets
// the pointer of each thread that set one, when that thread ends. Slots live
// as long as the process.
class ThreadSlot {
  public:
    using Cleanup = void (*)(void*);
    explicit ThreadSlot(Cleanup cleanup);
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    void* get() const;
    void set(void* value);

  private:
    unsigned long index_;
};

template <class T>
T& per_thread() {
    static ThreadSlot* const slot = new ThreadSlot([](void* p) { delete static_cast<T*>(p); });
    void* p = slot->get();
    if (!p) {
        p = new T();
        slot->set(p);
    }
    return *static_cast<T*>(p);
}

#else

template <class T>
T& per_thread() {
    thread_local T value;
    return value;
}

#endif

}  // namespace korvane::platform
