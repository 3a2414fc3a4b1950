#include "MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tvr::test
{

MessageThread::MessageThread()
{
    auto ready = started.get_future();

    thread = std::thread ([this]
    {
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.set_value();
        juce::MessageManager::getInstance()->runDispatchLoop();
        juce::shutdownJuce_GUI();
    });

    ready.wait();
}

MessageThread::~MessageThread()
{
    call ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    thread.join();
}

bool MessageThread::waitUntil (std::function<bool()> condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    for (;;)
    {
        if (call (condition))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

void MessageThread::runFor (std::chrono::milliseconds time)
{
    std::this_thread::sleep_for (time);
    call ([] {});
}

} // namespace tvr::test
