#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace tvr::test
{

// A JUCE message thread for tests, the way a plug-in host gives one: a thread of its own that
// runs the dispatch loop, so that asynchronous plug-in creation, timers and posted calls happen
// while the test thread waits for them.
class MessageThread
{
public:
    MessageThread();
    ~MessageThread();

    // Runs f on the message thread and returns its result once it has run; on the message
    // thread itself, runs it at once.
    template <typename Function>
    auto call (Function&& f) -> decltype (f())
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            return f();

        using Result = decltype (f());
        std::packaged_task<Result()> task (std::forward<Function> (f));
        auto result = task.get_future();
        juce::MessageManager::callAsync ([&task] { task(); });
        return result.get();
    }

    // Checks the condition on the message thread until it holds or the time is up; lets the
    // message thread run in between. Returns whether the condition came true.
    bool waitUntil (std::function<bool()> condition, std::chrono::milliseconds limit = std::chrono::seconds (20));

    // Lets the message thread run for about the given time.
    void runFor (std::chrono::milliseconds time);

private:
    std::thread thread;
    std::promise<void> started;
};

// The message thread of a test executable linked with TestMain.cpp.
MessageThread& messageThread();

} // namespace tvr::test
