// The build of one release's game library from the player's ROM: check the code, translate it,
// compile it in parallel, link, place and stamp the library.
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "builder/build.h"
#include "builder/build_progress.h"
#include "builder/first_run_log.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "recipes/code_blob.h"
#include "recipes/files.h"
#include "recipes/overlay_recipe.h"
#include "recipes/stamp.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace vurk::build {
namespace fs = std::filesystem;
namespace {

std::string utf8(const fs::path& path) { return platform::path_to_utf8(path); }

// The name and duration of one finished step, kept for the summary line printed at the end of
// run_build.
struct Timing {
    std::string name;
    double seconds;
};

// Touched only by the building thread.
std::vector<Timing>& build_timings() {
    // Shared by every build of the process; run_build clears it at its start, so the summary
    // covers only the current build.
    static std::vector<Timing> timings;
    return timings;
}

// Filled by report_build_step and read by time_build_step. The same timer is reused for each step
// in turn.
struct StepTimer {
    int64_t start = 0;
    std::string name;
};

// Clears `done` and `total` before publishing the new step, so that the panel never shows the
// previous step's counts under the new step. The printed line is "name ..." when `text` is empty,
// and "name: text ..." otherwise.
void report_build_step(StepTimer& timer, int step, const std::string& text) {
    timer.start = monotonic_ns();
    timer.name = step_log_name(step);
    if (BuildProgress* p = installed_progress()) {
        p->done.store(0);
        p->total.store(0);
        p->step.store(step);
    }
    first_run_print("[first-run] %s%s%s ...", timer.name.c_str(), text.empty() ? "" : ": ", text.c_str());
}

void time_build_step(const StepTimer& timer) {
    const double seconds = elapsed_seconds(timer.start);
    build_timings().push_back({timer.name, seconds});
    first_run_print("[first-run] %s: %.2f s", timer.name.c_str(), seconds);
}

// Does nothing when no progress panel is installed.
void set_total(int total) {
    if (BuildProgress* p = installed_progress()) p->total.store(total);
}

bool write_text(const fs::path& path, const std::string& text) {
    return write_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Everything a build knows about where things are.
struct Paths {
    // `recipe` is the code class's recipe folder, `sdk` and `tools` lie under `resources`, and
    // `work` is the build's scratch folder, which is emptied at the start of each build.
    fs::path resources, recipe, sdk, tools, work;
};

// Step 1: the ROM's code against the recipe, the front-end overlays out of the ROM, and the
// translator's inputs written into the work folder.
bool prepare_inputs(const VersionInfo& release, const fs::path& rom_path, const Paths& p, std::string& error) {
    // Checks run from cheapest to most specific: the ROM file is read, its chunks are checked into
    // the code blob, the blob's hash is compared with the recipe, and then the overlays are
    // extracted. The first failure returns with its own text.
    std::vector<std::uint8_t> rom;
    if (!read_rom_file(rom_path, rom)) {
        error = "cannot read " + utf8(rom_path);
        return false;
    }
    std::vector<std::uint8_t> blob;
    if (!check_rom_chunks(release, rom, blob, error)) return false;

    const std::string recipe_text = read_text_file(p.recipe / "blob.txt");
    // The recipe's key is "xxh3." followed by the release id. An empty answer means the recipe has
    // no entry for this release, and the error then quotes the recipe's "versions" value.
    const std::string expected = read_recipe_value(recipe_text, std::string("xxh3.") + release.id);
    if (expected.empty()) {
        error = std::string("this release has no recipe for ") + release.display_name + " yet (it can build: " +
                read_recipe_value(recipe_text, "versions") + ").";
        return false;
    }
    // The hash is compared as text, and it is taken over the blob as check_rom_chunks produced it,
    // before any overlay extraction.
    const std::string computed = hash_text(XXH3_64bits(blob.data(), blob.size()));
    if (computed != expected) {
        error = std::string("this ROM's code is not the code this release was prepared for (") + release.id +
                ": code blob " + computed + ", expected " + expected + "). The ROM is probably a modified dump.";
        return false;
    }

    const std::string overlay_text = read_text_file(p.recipe / "overlays.txt");
    if (overlay_text.empty()) {
        error = std::string("this release has no front-end overlay recipe for ") + release.display_name +
                " (resources/classes/" + release.code_class + "/overlays.txt)";
        return false;
    }
    OverlayRecipe recipe;
    std::string detail;
    if (!parse_overlay_recipe(overlay_text, recipe, detail)) {
        error = "the overlay recipe shipped with this app is damaged: " + detail;
        return false;
    }
    OverlayExtraction extraction;
    if (!extract_overlays(recipe, rom, blob, extraction, detail)) {
        error = "this ROM's front-end screens are not what this release was prepared for: " + detail;
        return false;
    }
    first_run_print("[first-run]   %zu front-end screens, %zu functions, %zu relocations from the ROM",
                    recipe.overlays.size(), static_cast<std::size_t>(extraction.functions),
                    static_cast<std::size_t>(extraction.relocations));
    // The symbol file is the recipe's symbols combined with what the extraction found in this ROM.
    const std::string symbols = make_symbol_file(read_text_file(p.recipe / "vurk2.host.syms.toml"), extraction);
    if (!write_text(p.work / "vurk2.host.syms.toml", symbols) ||
        !write_text(p.work / "vurk_overlay_table.inc", extraction.table)) {
        error = "cannot write the overlay files into " + utf8(p.work);
        return false;
    }
    // The blob written out is the one returned by the extraction, not the blob that was hashed
    // above.
    blob = std::move(extraction.blob);
    if (!write_file(p.work / "codeblob.bin", blob.data(), blob.size())) {
        error = "cannot write the code blob into " + utf8(p.work);
        return false;
    }
    return true;
}

// Steps 2 and 3: one translator over its configuration, copied from the recipe.
bool translate(const Paths& p, int step, const char* tool, const char* config, const char* log_name,
               const fs::path& expected, std::string& error) {
    // Runs one translator with the configuration copied from the recipe. The copy's own error is
    // not checked: success is judged only by the tool's exit code and the expected output file.
    StepTimer timer;
    report_build_step(timer, step, "");
    std::error_code ec;
    fs::copy_file(p.recipe / config, p.work / config, fs::copy_options::overwrite_existing, ec);
    const fs::path log = p.work / "logs" / log_name;
    const int result = run_logged_process({utf8(p.tools / tool), utf8(p.work / config)}, log);
    // Returns false without an error text; run_build_guarded looks at build_cancelled() before
    // anything else.
    if (result == -2) return false;
    if (result != 0 || !fs::exists(expected, ec)) {
        // The error quotes the tail of the tool's log.
        error = std::string(tool) + " failed (" + exit_text(result) + "):\n" + log_tail(log);
        return false;
    }
    time_build_step(timer);
    return true;
}

// Builds compiler command lines. Each call also appends its object to `objects`, so the link order
// is the generated C files in source order, followed by the glue objects in the order they were
// made.
struct Compiler {
    const Toolchain& toolchain;
    std::vector<std::string> includes;
    std::vector<std::string> objects;  // in link order

    Command generated_c(const fs::path& source, const std::string& object) {
        Command c{toolchain.cc};
        c.insert(c.end(), toolchain.arguments.begin(), toolchain.arguments.end());
        c.insert(c.end(), {"-std=gnu11", "-O2", "-w", "-DNDEBUG", "-fno-strict-aliasing", "-fPIC", "-fvisibility=hidden"});
        c.insert(c.end(), includes.begin(), includes.end());
        c.insert(c.end(), {"-c", utf8(source), "-o", object});
        objects.push_back(object);
        return c;
    }

    // `extra` comes after the include paths, so a glue file's own definitions and include folders
    // follow the shared ones.
    Command glue(const fs::path& source, const std::string& object, std::vector<std::string> extra) {
        Command c{toolchain.cxx};
        c.insert(c.end(), toolchain.arguments.begin(), toolchain.arguments.end());
        c.insert(c.end(), {"-std=c++20", "-O2", "-w", "-DNDEBUG", "-fPIC", "-fvisibility=hidden"});
        c.insert(c.end(), includes.begin(), includes.end());
        c.insert(c.end(), extra.begin(), extra.end());
        c.insert(c.end(), {"-c", utf8(source), "-o", object});
        objects.push_back(object);
        return c;
    }
};

// Steps 11 to 13: the old library and stamp go only now, so a failed build leaves them usable.
bool place_library(const fs::path& built, const fs::path& library, const std::string& inputs_key,
                   std::uintmax_t& size, std::string& error) {
    // The stamp is removed before the library, so if a later step fails, what remains is at worst
    // a library without a stamp, never a stamp beside a different library. The errors from the
    // removals are overwritten by the rename.
    const fs::path stamp = stamp_path(library);
    std::error_code ec;
    fs::remove(stamp, ec);
    fs::remove(library, ec);
    // When the rename fails, the file is copied instead, and only a failed copy is an error.
    fs::rename(built, library, ec);
    if (ec) {
        fs::copy_file(built, library, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error = "cannot place the library at " + utf8(library) + ": " + ec.message();
            return false;
        }
    }
    std::vector<std::uint8_t> bytes;
    // The library is read back so that its stamp line is computed from the bytes actually in
    // place. An empty file counts as a failure.
    if (!read_rom_file(library, bytes) || bytes.empty()) {
        error = "cannot read back the library at " + utf8(library);
        return false;
    }
    size = bytes.size();
    // The stamp is written to "<stamp>.tmp" and then renamed, so the stamp file appears only once
    // it is complete. Its text is the inputs key followed by library_line of the bytes.
    const fs::path temporary = fs::path(stamp) += ".tmp";
    if (!write_text(temporary, inputs_key + library_line(bytes))) {
        error = "cannot write " + utf8(temporary);
        return false;
    }
    fs::rename(temporary, stamp, ec);
    if (ec) {
        error = "cannot write " + utf8(stamp) + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// Runs steps 0 to 6 in order: toolchain, inputs, two translators, generated C, glue, then link and
// place. Cancellation is checked between steps, and a cancelled build returns false with no error
// text for run_build_guarded to handle.
bool run_build(const VersionInfo& release, const fs::path& rom, const fs::path& build_folder, const fs::path& library,
               const std::string& inputs_key, bool keep_work, std::string& error) {
    Paths p;
    p.resources = resources_folder_path();
    p.recipe = class_recipe_folder(release.code_class);
    p.sdk = p.resources / "sdk";
    p.tools = p.resources / "tools";
    p.work = build_folder / (std::string("work-") + release.code_class);

    std::error_code ec;
    // Any error from remove_all is overwritten by create_directories, so only a folder that cannot
    // be created fails the build.
    fs::remove_all(p.work, ec);
    fs::create_directories(p.work / "logs", ec);
    if (!ec) fs::create_directories(p.work / "obj", ec);
    if (ec) {
        error = "cannot create the build folder " + utf8(p.work) + ": " + ec.message();
        return false;
    }
    build_timings().clear();
    const int64_t t0 = monotonic_ns();

    StepTimer timer;
    report_build_step(timer, 0, "");
    Toolchain toolchain;
    if (!find_toolchain(p.resources, std::getenv("PATH"), toolchain, error)) return false;
    first_run_print("[first-run]   using %s", toolchain.description.c_str());
    time_build_step(timer);
    if (build_cancelled()) return false;

    report_build_step(timer, 1, "");
    if (!prepare_inputs(release, rom, p, error)) return false;
    time_build_step(timer);
    if (build_cancelled()) return false;

    // Tools carry the platform's executable suffix, which is none here.
    if (!translate(p, 2, "Mipsgen", "vurk2.host.toml", "mipsgen.log", p.work / "RecompiledFuncs" / "funcs.h", error))
        return false;
    if (!translate(p, 3, "Ucodegen", "vurk2.aspMain.toml", "ucodegen.log", p.work / "n_aspMain.cpp", error))
        return false;

    Compiler compiler{toolchain, {"-I" + utf8(p.sdk / "include"), "-I" + utf8(p.sdk / "src"),
                                  "-I" + utf8(p.work) + "/RecompiledFuncs"}, {}};
    const std::string obj = utf8(p.work) + "/obj/";
    const std::vector<fs::path> sources = generated_sources(p.work / "RecompiledFuncs");
    // The job count comes from "VURK_BUILD_JOBS" together with the hardware thread count; the
    // environment value may be null.
    const unsigned jobs = build_job_count(std::getenv("VURK_BUILD_JOBS"), platform::hardware_threads());
    report_build_step(timer, 4, std::to_string(sources.size()) + " files on " + std::to_string(jobs) + " threads");
    std::vector<Command> commands;
    for (const fs::path& source : sources)
        commands.push_back(compiler.generated_c(source, obj + source.stem().string() + ".o"));
    set_total(static_cast<int>(commands.size()));
    if (!compile_all(commands, p.work / "logs", "cc", error) || build_cancelled()) return false;
    time_build_step(timer);

    report_build_step(timer, 5, "");
    // Shared by game_rsp.cpp and n_aspMain.cpp: `dmem` is renamed to vurk_game_dmem and SSE4.1 is
    // enabled.
    const std::vector<std::string> audio{"-Ddmem=vurk_game_dmem", "-msse4.1"};
    commands = {
        compiler.glue(p.sdk / "game" / "game_lib.cpp", obj + "game_lib.o",
                      {std::string("-DVURK_CODE_CLASS=\"") + release.code_class + "\"", "-DVURK_HAS_OVERLAYS=1",
                       "-I" + utf8(p.work)}),
        compiler.glue(p.sdk / "game" / "game_rsp.cpp", obj + "game_rsp.o", audio),
        compiler.glue(p.work / "n_aspMain.cpp", obj + "n_aspMain.o", audio),
    };
    set_total(3);
    if (!compile_all(commands, p.work / "logs", "cxx", error) || build_cancelled()) return false;
    time_build_step(timer);

    report_build_step(timer, 6, "");
    // The library is linked inside the work folder under its final file name, the same path the
    // link command writes. place_library then moves it.
    const fs::path built = p.work / library.filename();
    Command link{toolchain.cxx};
    link.insert(link.end(), toolchain.arguments.begin(), toolchain.arguments.end());
    link.insert(link.end(), {"-shared", "-o", utf8(p.work) + "/" + library.filename().string()});
    link.insert(link.end(), compiler.objects.begin(), compiler.objects.end());
    const fs::path link_log = p.work / "logs" / "link.log";
    const int linked = run_logged_process(link, link_log);
    if (linked == -2) return false;
    if (linked != 0) {
        error = "linking the game library failed (" + exit_text(linked) + "):\n" + log_tail(link_log);
        return false;
    }
    std::uintmax_t size = 0;
    if (!place_library(built, library, inputs_key, size, error)) return false;
    time_build_step(timer);

    // Setting the step to build_step_count marks every step done on the panel.
    if (BuildProgress* progress = installed_progress()) progress->step.store(build_step_count);
    first_run_print("[first-run] done in %.1f s; library %s (%.1f MB)", elapsed_seconds(t0), utf8(library).c_str(),
                    static_cast<double>(size) / 1048576.0);
    // The summary lists each step as "name"=seconds; for example, a step that took 1.5 s appears
    // as "name"=1.50.
    std::string line = "[first-run] timings:";
    char seconds[32];
    for (const Timing& t : build_timings()) {
        std::snprintf(seconds, sizeof seconds, "%.2f", t.seconds);
        line += " \"" + t.name + "\"=" + seconds;
    }
    first_run_print("%s", line.c_str());
    // With `keep_work` set, the work folder, logs included, stays after a successful build. A
    // failed removal is ignored.
    if (!keep_work) fs::remove_all(p.work, ec);
    return true;
}

}  // namespace vurk::build
