// Serial executor and worker pool for the dispatcher.
#include "app/executors.h"

namespace quarn::app {

// Runs queued tasks on threads the executors own: one thread in submission order, or a pool that
// grows on demand. submit adds a task under the mutex and wakes a worker, which runs it with the
// mutex released, so a task may submit more work. Destructors set the stop flag and join, and
// workers leave only once the queue is empty.
SerialExecutor::SerialExecutor() : m_thread([this] { run(); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SerialExecutor::submit(Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialExecutor::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

// Zero is raised to one, since otherwise no thread would ever start.
WorkerPool::WorkerPool(std::size_t max_threads) : m_max(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void WorkerPool::submit(Task task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        // Grows only when waiting tasks outnumber idle threads: two tasks and one idle thread
        // start another, one task does not.
        if (m_idle < m_tasks.size() && m_threads.size() < m_max) m_threads.emplace_back([this] { run(); });
    }
    m_wake.notify_one();
}

void WorkerPool::run() {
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
        task();
    }
}

}  // namespace quarn::app
