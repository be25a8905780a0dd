#!/usr/bin/env python3
"""Fails when a room breaks the rules of rooms: its sources include a header of a room they may
not use, or it globs its sources.

Each room (a folder listed in VURK_ROOMS of the top CMakeLists.txt) publishes the headers under
its include/ (and abi/) folder; the first part of such a path ("osemu/", "recomp.h") names the
room. ALLOWED below says which rooms, or which single headers of a room, each room's sources may
include. A room that is missing from ALLOWED may include nothing but its own headers and the
platform layer, so a new room states its neighbours here before it uses them. The host's
composition root (the files beside main) wires every room together and may include any.
Every room lists its sources in its CMakeLists.txt; a glob there fails the check too.

    tools/check_rooms.py [source root]     exit 0 clean, 1 rules broken, 2 no room list
"""
import pathlib
import re
import sys

# room -> rooms (or "room:header" for one header of a room) its sources may include.
ALLOWED = {
    "platform": [],
    "Hostkit/osemu": ["platform"],
    # The SDK's RSP tables are shared with the game library, so both build them from one header.
    "Hostkit/runtime": [
        "Hostkit/osemu", "Hostkit/runtime/src/zip", "Hostkit/runtime/src/mods", "Hostkit/Mipsgen", "platform",
        "resources/sdk",
    ],
    "Hostkit/runtime/src/zip": [],
    "Hostkit/runtime/src/mods": ["Hostkit/runtime", "Hostkit/osemu", "Hostkit/runtime/src/zip", "Hostkit/Mipsgen", "platform"],
    # Routes in the host configuration must fit the calling forms of the host table's slots; live
    # code without a syscall handler ends the process through the runtime's fatal exit.
    "Hostkit/Mipsgen": ["Hostkit/osemu:recomp.h", "Hostkit/osemu:osemu/errors.h",
                        "recomp-host/builder:builder/game_abi.h"],
    "Hostkit/Ucodegen": ["Hostkit/Mipsgen", "Hostkit/osemu:recomp.h"],
    "graphics": ["platform"],
    # Texture packs read zip archives through the zip reader the mods use.
    "renderer": ["graphics", "Hostkit/osemu:osemu/renderer.h", "Hostkit/runtime/src/zip", "platform"],
    # The graphics settings file still writes the bridge's setting state directly, and the run
    # statistics read the renderer's own.
    "recomp-host/shell": [
        "Hostkit/osemu", "Hostkit/runtime", "platform", "recomp-host/rom", "recomp-host/recipes",
        "recomp-host/devices", "recomp-host/builder", "recomp-host/ui", "recomp-host/bridge:bridge/graphics_settings.h",
        "recomp-host/bridge:bridge/renderer_stats.h",
    ],
    "recomp-host/rom": ["platform"],
    "recomp-host/qvk": [],
    # The game hooks decode QVK blocks, read the release's main image and overlay rows, and take
    # the rows' record from the game library's interface.
    "recomp-host/devices": [
        "Hostkit/osemu", "Hostkit/runtime", "platform", "recomp-host/qvk", "recomp-host/rom",
        "recomp-host/builder:builder/game_abi.h",
    ],
    # The renderer's door is the one header of the renderer the host may include.
    "recomp-host/bridge": ["Hostkit/osemu", "Hostkit/runtime", "renderer:prism/renderer.h", "platform"],
    # The menus draw through the graphics layer with the renderer's descriptor-set and layout builders.
    "recomp-host/ui": ["graphics", "renderer:prism/descriptor_sets.h", "renderer:prism/pipeline_layout_builder.h", "platform"],
    "recomp-host/recipes": ["recomp-host/rom", "recomp-host/qvk", "platform"],
    "recomp-host/builder": ["Hostkit/osemu", "Hostkit/runtime", "recomp-host/rom", "recomp-host/recipes", "platform"],
    # The demo cartridge's builder takes its addresses from the host's tables, checks its output
    # with the host's own readers and packs with the QVK encoder it shares with the decoder's tests.
    "tools/demo-cart": [
        "recomp-host/rom", "recomp-host/qvk", "recomp-host/recipes", "tests/fixtures:fixtures/qvk_encoder.h",
    ],
    # The display-list developer tool drives the renderer's display-list core.
    "tools/prism-dlrun": ["renderer"],
}
# Headers published outside the rooms: folder -> the name rules use for it.
OTHER_PUBLISHERS = {"resources/sdk/include": "resources/sdk", "tests/fixtures/include": "tests/fixtures"}
# Rooms every room may use besides its own.
EVERYWHERE = ["platform"]
# The room whose top-level files (main and what sits beside it) are the composition root.
COMPOSITION_ROOT = "recomp-host/shell"
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def rooms_of(root):
    top = root / "CMakeLists.txt"
    match = re.search(r"set\(VURK_ROOMS\s+([^)]*)\)", top.read_text()) if top.is_file() else None
    if not match:
        print("check_rooms: no VURK_ROOMS list in CMakeLists.txt", file=sys.stderr)
        sys.exit(2)
    return match.group(1).split()


def header_owners(root, rooms):
    """First path part of a published header -> its room."""
    owners = {}
    for room in rooms:
        for folder in ("include", "abi"):
            published = root / room / folder
            if published.is_dir():
                for entry in published.iterdir():
                    owners[entry.name] = room
    for folder, name in OTHER_PUBLISHERS.items():
        if (root / folder).is_dir():
            for entry in (root / folder).iterdir():
                owners[entry.name] = name
    return owners


def room_of(path, rooms):
    """The deepest room whose folder holds `path` (relative to the root), or None."""
    best = None
    for room in rooms:
        if path.parts[: len(pathlib.PurePath(room).parts)] == pathlib.PurePath(room).parts:
            if best is None or len(room) > len(best):
                best = room
    return best


def crossings(root):
    rooms = rooms_of(root)
    owners = header_owners(root, rooms)
    found = []
    for room in rooms:
        folder = root / room
        if not folder.is_dir():
            continue
        cmake = folder / "CMakeLists.txt"
        if cmake.exists() and re.search(r"file\s*\(\s*GLOB", cmake.read_text(), re.I):
            found.append(f"{room}/CMakeLists.txt: globs its sources; rooms list them")
        allowed = ALLOWED.get(room, []) + EVERYWHERE
        for source in sorted(folder.rglob("*")):
            relative = source.relative_to(root)
            if source.suffix not in SOURCE_SUFFIXES or room_of(relative, rooms) != room:
                continue
            if room == COMPOSITION_ROOT and source.parent == folder:
                continue
            for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                bracket, name = match.groups()
                # A header beside the including file belongs to the room that holds it.
                beside = source.parent / name
                if bracket == '"' and beside.exists():
                    owner = room_of(beside.resolve().relative_to(root.resolve()), rooms)
                else:
                    owner = owners.get(pathlib.PurePath(name).parts[0])
                    if owner is None:
                        if bracket == '"':
                            found.append(f"{relative}:{number}: {name}: no room publishes this header")
                        continue  # a system or dependency header
                if owner == room or owner in allowed or f"{owner}:{name}" in allowed:
                    continue
                found.append(f"{relative}:{number}: {room} may not include {name} (room {owner})")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = crossings(root)
    for line in found:
        print(line)
    if found:
        print(f"check_rooms: {len(found)} room rule(s) broken; see tools/check_rooms.py")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
