// The launcher's two ways of running work on other threads: a pool of queued tasks, and one
// long-lived worker whose single job overlaps the caller's own work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn {

using Task = std::function<void()>;

// Runs tasks in submission order on up to `max_threads` threads, adding one only when every
// thread is busy (tasks may block on files and processes for minutes). With one thread the tasks
// run one at a time. The destructor runs what is queued, then joins.
class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    void submit(Task task);

private:
    void run();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    std::size_t m_max;
    bool m_stopping = false;
};

// Runs `work(0)` … `work(shares - 1)`: the first share on the calling thread, the others on `pool`,
// and returns once every share is done. The wait is a mutex and condition variable rather than
// std::latch: MinGW's libstdc++ waits on a latch through a condition variable that can miss the
// last count-down, which leaves the caller asleep for good.
void run_shares(TaskPool& pool, std::size_t shares, const std::function<void(std::size_t)>& work);

// One thread kept for the life of the object, running one job at a time: `start` hands it a job,
// `wait` returns once that job is done. Cheaper than a thread per job where jobs are small and
// many (a chunk of a file, half a batch of clusters).
class BackgroundWorker {
public:
    BackgroundWorker();
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Waits for the job in flight, then starts this one.
    void start(Task job);
    // Waits for the job in flight, if any.
    void wait();

private:
    void run();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Task m_job;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace quarn
