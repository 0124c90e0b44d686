#include "interface/MessageThreadWorker.h"

namespace
{
    thread_local bool runningCall = false;
}

bool MessageThreadWorker::IsRunningCallOnThisThread()
{
    return runningCall;
}

MessageThreadWorker::ScopedCall::ScopedCall() : wasRunning (runningCall)
{
    runningCall = true;
}

MessageThreadWorker::ScopedCall::~ScopedCall()
{
    runningCall = wasRunning;
}
