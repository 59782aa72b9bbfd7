// The task pool and the background worker.
#include "util/workers.h"

namespace quarn {

// At least one thread is allowed, otherwise submitted tasks would never run.
TaskPool::TaskPool(std::size_t max_threads) : m_max(max_threads == 0 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Threads leave only once the queue is empty, so tasks already submitted still run before this
    // returns.
    for (auto& t : m_threads) t.join();
}

void TaskPool::submit(Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        // A thread is added only when the waiting ones are fewer than the queued tasks, and never
        // beyond m_max.
        if (m_idle < m_tasks.size() && m_threads.size() < m_max) m_threads.emplace_back([this] { run(); });
    }
    m_wake.notify_one();
}

void TaskPool::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            --m_idle;
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run without the lock, so other threads can submit and take tasks meanwhile.
        task();
    }
}

void run_shares(TaskPool& pool, std::size_t shares, const std::function<void(std::size_t)>& work) {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = shares > 1 ? shares - 1 : 0;
    for (std::size_t i = 1; i < shares; ++i) {
        pool.submit([&, i] {
            work(i);
            // Notified under the lock: the caller may return, and these locals go, as soon as it sees zero.
            std::lock_guard lock(mutex);
            if (--running == 0) finished.notify_all();
        });
    }
    // The caller does share 0 itself, then waits for the others, which hold references to its
    // locals and to `work`.
    if (shares > 0) work(0);
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return running == 0; });
}

BackgroundWorker::BackgroundWorker() : m_thread([this] { run(); }) {}

BackgroundWorker::~BackgroundWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

// Blocks until the previous job is done. A job must not call this or wait() on its own worker:
// m_busy stays true until the job returns.
void BackgroundWorker::start(Task job) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
    m_job = std::move(job);
    m_busy = true;
    m_changed.notify_all();
}

void BackgroundWorker::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_busy; });
}

void BackgroundWorker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_busy || m_stopping; });
        // m_busy is looked at before stopping counts, so a job already handed over is still run
        // before the destructor's join ends.
        if (!m_busy) return;
        Task job = std::move(m_job);
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        // Wakes all waiters, since callers of start() and wait() share this condition with the
        // worker.
        m_changed.notify_all();
    }
}

}  // namespace quarn
