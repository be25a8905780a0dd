/*
 * Keeps a process-wide list of payload pointers behind a mutex. register_payload appends without
 * checking for duplicates. find_payload scans in registration order and skips payloads with no
 * class name, so the earliest payload for a class wins.
 */
#include "rom/payload.h"

#include <mutex>
#include <vector>

namespace vurk {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const CodeClassPayload*> payloads;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_payload(const CodeClassPayload* payload) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.payloads.push_back(payload);
}

const CodeClassPayload* find_payload(std::string_view code_class) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const CodeClassPayload* p : r.payloads) {
        if (p->code_class != nullptr && code_class == p->code_class) return p;
    }
    return nullptr;
}

}  // namespace vurk
