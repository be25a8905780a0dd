/*
 * Bundles one command queue, its command list and a fence on a device. A CommandWorkerExecution
 * opens the list when constructed and, when destroyed, closes, submits and waits for it, so each
 * scope makes one blocking submission.
 */
#include "prism/command_worker.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace Prism {

CommandWorker::CommandWorker(lattice::RenderDevice *device, const std::string &name, lattice::RenderCommandListType type)
    : device(device), name(name) {
    commandQueue = device->createCommandQueue(type);
    if (commandQueue != nullptr) commandList = commandQueue->createCommandList();
    commandFence = device->createCommandFence();
}

CommandWorker::~CommandWorker() {
    // The fence and list are released before the queue that created the list.
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

void CommandWorker::execute() {
    const lattice::RenderCommandList *lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void CommandWorker::wait() {
    commandQueue->waitForCommandFence(commandFence.get());
}

CommandWorkerExecution::CommandWorkerExecution(CommandWorker &worker) : worker_(worker) {
    worker_.commandList->begin();
}

CommandWorkerExecution::~CommandWorkerExecution() noexcept {
    // Aborts rather than submit a half-recorded list while the stack unwinds.
    if (std::uncaught_exceptions() > 0) {
        std::fprintf(stderr, "Command worker %s: recording was abandoned by an exception.\n", worker_.name.c_str());
        std::abort();
    }
    worker_.commandList->end();
    worker_.execute();
    worker_.wait();
}

} // namespace Prism
