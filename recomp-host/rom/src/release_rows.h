#pragma once
// Inside the room only: the release values reader fills the rows that everyone else sees as const.
#include <span>

#include "rom/release.h"

namespace vurk {
std::span<VersionInfo> mutable_release_table();
}
