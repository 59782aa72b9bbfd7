// A single helper thread for splitting large decryptions across the two cores readers usually have.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "disc_image/detail.h"

namespace quarn::disc_image::detail {

struct HelperThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void()>* job = nullptr;
    bool finished = false;
    bool stop = false;
    std::thread thread;
};

HelperThread::HelperThread() : m_state(std::make_unique<State>()) {
    State* s = m_state.get();
    s->thread = std::thread([s] {
        std::unique_lock lock(s->mutex);
        for (;;) {
            s->wake.wait(lock, [&] { return s->stop || s->job != nullptr; });
            if (s->stop) return;
            const std::function<void()>* job = s->job;
            lock.unlock();
            (*job)();
            lock.lock();
            s->job = nullptr;
            s->finished = true;
            s->done.notify_all();
        }
    });
}

HelperThread::~HelperThread() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
    m_state->thread.join();
}

void HelperThread::run_both(const std::function<void()>& mine, const std::function<void()>& theirs) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->job = &theirs;
        m_state->finished = false;
    }
    m_state->wake.notify_all();
    mine();
    std::unique_lock lock(m_state->mutex);
    m_state->done.wait(lock, [&] { return m_state->finished; });
}

}  // namespace quarn::disc_image::detail
