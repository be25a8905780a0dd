// A named command queue with one command list and one fence: record, submit, wait.
#pragma once

#include <memory>
#include <string>

#include "lattice/render_interface.h"

namespace Prism {

struct CommandWorker {
    CommandWorker(lattice::RenderDevice *device, const std::string &name, lattice::RenderCommandListType type);
    CommandWorker(const CommandWorker &) = delete;
    CommandWorker &operator=(const CommandWorker &) = delete;
    // The fence, then the list, then the queue.
    ~CommandWorker();

    void execute();
    void wait();

    lattice::RenderDevice *device;
    std::string name;
    std::unique_ptr<lattice::RenderCommandQueue> commandQueue;
    std::unique_ptr<lattice::RenderCommandList> commandList;
    std::unique_ptr<lattice::RenderCommandFence> commandFence;
};

// Begins recording on the worker's list; the end of the scope ends, executes and waits for it.
// Leaving the scope by an exception ends the process, as the list's work would be half recorded.
class CommandWorkerExecution {
public:
    explicit CommandWorkerExecution(CommandWorker &worker);
    CommandWorkerExecution(const CommandWorkerExecution &) = delete;
    CommandWorkerExecution &operator=(const CommandWorkerExecution &) = delete;
    ~CommandWorkerExecution() noexcept;

private:
    CommandWorker &worker_;
};

} // namespace Prism
