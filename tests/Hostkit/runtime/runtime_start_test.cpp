// The runtime started headless, as the host starts it, in a child process per test.
#include "recomp/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/renderer.h"
#include "recomp/entry_points.h"
#include "recomp/game.h"
#include "recomp/heap.h"
#include "recomp/rsp.h"
#include "recomp/sections.h"
#include "test_files.h"

using namespace recomp;

namespace {

// Guest memory the test game uses.
constexpr uint32_t kIdleThread = 0x80400000, kThreadA = 0x80400200, kThreadB = 0x80400400;
// Each queue's message buffer sits 0x100 bytes past the queue header, as in the osCreateMesgQueue
// calls below.
constexpr uint32_t kQueueA = 0x80430000, kQueueB = 0x80430200, kQueueSp = 0x80430400;
constexpr uint32_t kTimer = 0x80430600, kOut = 0x80430700, kTask = 0x80450000, kTaskData = 0x80470000;
// The stack used by stack_words for arguments beyond the four register ones.
constexpr uint32_t kScratchSp = 0x80440000;

// Values that the game's code records while the runtime runs. The test body reads them after
// start_runtime returns, so every field is atomic.
struct Observed {
    std::atomic<uint8_t*> rdram{nullptr};
    std::atomic<int> entry_runs{0};
    std::atomic<uint32_t> timer_message{0};
    std::atomic<uint32_t> thread_message{0};
    std::atomic<uint32_t> sp_message{0};
    std::atomic<uint32_t> ucode_address{0};
    std::atomic<bool> dmem_held_task_data{false};
    std::atomic<int> boxes{0};
    std::atomic<bool> prepared{false};
};
Observed seen;

gpr g(uint32_t guest) { return osemu::guest_gpr(guest); }

// Places the first four arguments in r4..r7 (a0..a3) and calls the entry.
void call(recomp_func_t* entry, uint8_t* rdram, recomp_context* ctx, gpr a0, gpr a1 = 0, gpr a2 = 0, gpr a3 = 0) {
    ctx->r4 = a0;
    ctx->r5 = a1;
    ctx->r6 = a2;
    ctx->r7 = a3;
    entry(rdram, ctx);
}

// Points sp (r29) at the scratch stack and writes the words from sp + 0x10. That is where o32 puts
// the fifth and later arguments, above the 16 bytes reserved for a0..a3.
void stack_words(uint8_t* rdram, recomp_context* ctx, std::initializer_list<uint32_t> words) {
    ctx->r29 = g(kScratchSp);
    uint32_t at = kScratchSp + 0x10;
    for (uint32_t w : words) {
        osemu::rdram_word(rdram, at) = w;
        at += 4;
    }
}

void create_thread(uint8_t* rdram, recomp_context* ctx, uint32_t thread, uint32_t id, uint32_t entry,
                   uint32_t stack_top, uint32_t priority) {
    // The stack top and priority are osCreateThread's fifth and sixth arguments, after the thread,
    // id, entry and argument, which is 0 here.
    stack_words(rdram, ctx, {stack_top, priority});
    call(osCreateThread_recomp, rdram, ctx, g(thread), id, g(entry), 0);
}

uint32_t receive(uint8_t* rdram, recomp_context* ctx, uint32_t queue) {
    // The last argument is 1, so the receive blocks until a message arrives. The message is stored
    // at kOut and read back from there.
    call(osRecvMesg_recomp, rdram, ctx, g(queue), g(kOut), 1);
    return osemu::rdram_word(rdram, kOut);
}

// Thread A: waits for a timer, then passes a message on to B.
void thread_a(uint8_t* rdram, recomp_context* ctx) {
    call(osCreateMesgQueue_recomp, rdram, ctx, g(kQueueA), g(kQueueA + 0x100), 4);
    // osSetTimer's 64-bit countdown travels in the a2:a3 pair. The stack then holds the 64-bit
    // interval as 0, 0, followed by the queue and the message 0x77 that the timer posts.
    stack_words(rdram, ctx, {0, 0, kQueueA, 0x77});
    call(osSetTimer_recomp, rdram, ctx, g(kTimer), 0, 0, 46875 * 5);
    seen.timer_message = receive(rdram, ctx, kQueueA);
    call(osSendMesg_recomp, rdram, ctx, g(kQueueB), 0x88, 1);
}

// Thread B: takes A's message, then runs an audio task and waits for its SP message.
void thread_b(uint8_t* rdram, recomp_context* ctx) {
    call(osCreateMesgQueue_recomp, rdram, ctx, g(kQueueSp), g(kQueueSp + 0x100), 4);
    // Registers 0x99 as the message for event 4 on the SP queue. The test expects it back once the
    // audio task finishes.
    call(osSetEventMesg_recomp, rdram, ctx, 4, g(kQueueSp), 0x99);
    seen.thread_message = receive(rdram, ctx, kQueueB);

    // The record is cleared so every field except type, microcode and data address is zero.
    for (uint32_t i = 0; i < 16; ++i) osemu::rdram_word(rdram, kTask + 4 * i) = 0;
    osemu::rdram_word(rdram, kTask) = 2;
    osemu::rdram_word(rdram, kTask + 0x10) = 0x80460000;
    osemu::rdram_word(rdram, kTask + 0x18) = kTaskData;
    osemu::rdram_word(rdram, kTaskData) = 0x41554449;  // "AUDI"
    call(osSpTaskStartGo_recomp, rdram, ctx, g(kTask));
    seen.sp_message = receive(rdram, ctx, kQueueSp);
    // Asks the runtime to stop after the last step, so start_runtime returns to the test body.
    request_quit();
}

// The idle thread: starts the others, then idles as the console's idle thread does.
void idle_thread(uint8_t* rdram, recomp_context* ctx) {
    // Queue B is created before either thread starts, so A's send and B's receive both find it in
    // place.
    call(osCreateMesgQueue_recomp, rdram, ctx, g(kQueueB), g(kQueueB + 0x100), 4);
    create_thread(rdram, ctx, kThreadA, 2, 0x80000500, 0x80420000, 10);
    create_thread(rdram, ctx, kThreadB, 3, 0x80000600, 0x80428000, 20);
    call(osStartThread_recomp, rdram, ctx, g(kThreadA));
    call(osStartThread_recomp, rdram, ctx, g(kThreadB));
    // The idle thread has priority 1, below A's 10 and B's 20, so the threads it starts run ahead
    // of it.
    pause_self(rdram);
}

// Registered as the game's init callback. It stores 2 at 0x80000300, which prepared_as_expected
// looks for.
void tv_type(uint8_t* rdram, recomp_context*) { osemu::rdram_word(rdram, 0x80000300) = 2; }

// What the start prepared before the entry: boot words, the code copy (cut at the ROM's end), the
// register context and the guest heap.
bool prepared_as_expected(uint8_t* rdram, const recomp_context* ctx) {
    const std::vector<uint8_t> rom = make_rom(0x2000, "VURKTEST");
    bool ok = osemu::rdram_word(rdram, 0x80000300) == 2 && osemu::rdram_word(rdram, 0x80000308) == 0xB0000000 &&
              osemu::rdram_word(rdram, 0x8000030C) == 0 && osemu::rdram_word(rdram, 0x80000318) == 0x00800000;
    // The start copies code from ROM offset 0x1000 to 0x80000400. The image is only 0x2000 bytes,
    // so 0x1000 bytes come from it and the next 0x1000 must read as zero.
    for (uint32_t i = 0; i < 0x1000; ++i) ok = ok && osemu::rdram_byte(rdram, 0x80000400 + i) == rom[0x1000 + i];
    for (uint32_t i = 0x1000; i < 0x2000; ++i) ok = ok && osemu::rdram_byte(rdram, 0x80000400 + i) == 0;
    // f_odd must point 260 bytes into the context itself.
    ok = ok && reinterpret_cast<const uint8_t*>(ctx->f_odd) == reinterpret_cast<const uint8_t*>(ctx) + 260;
    const auto* heap = reinterpret_cast<const GuestHeap*>(rdram + recomp_heap_offset());
    // The heap starts at offset 0x01000000. Its capacity, 0x1EFFFF60, is 0x20000000 - 0x01000000
    // minus the 160 bytes of bookkeeping.
    return ok && recomp_heap_offset() == 0x01000000 && GuestHeapDiagnostics(heap).capacity == 0x1EFFFF60;
}

void game_entry(uint8_t* rdram, recomp_context* ctx) {
    seen.rdram = rdram;
    ++seen.entry_runs;
    seen.prepared = prepared_as_expected(rdram, ctx);
    // Creates the idle thread at 0x80000400, the first function in the section table, with
    // priority 1, then starts it.
    create_thread(rdram, ctx, kIdleThread, 1, 0x80000400, 0x80410000, 1);
    call(osStartThread_recomp, rdram, ctx, g(kIdleThread));
}

// memcpy reads the first DMEM word without casting the byte pointer, and compares it with the word
// thread_b stored at kTaskData. The return value 1 is the exit reason that run_rsp_task accepts.
int32_t audio_microcode(uint8_t*, uint32_t ucode) {
    seen.ucode_address = ucode;
    uint32_t word;
    std::memcpy(&word, dmem(), 4);
    seen.dmem_held_task_data = word == 0x41554449;
    return 1;
}

RspUcodeFunc pick_microcode(const uint32_t* task) { return task[0] == 2 ? audio_microcode : nullptr; }

// A renderer that draws nothing but reports itself valid, so the runtime can run headless.
class NullRenderer : public osemu::renderer::RendererContext {
public:
    bool is_valid() override { return true; }
    bool update_config(const osemu::renderer::GraphicsConfig&, const osemu::renderer::GraphicsConfig&) override {
        return true;
    }
    void apply_present_mode() override {}
    void send_dl(const uint32_t*) override {}
    void send_dummy_workload(uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    int32_t get_display_refresh_rate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }
};

std::unique_ptr<osemu::renderer::RendererContext> create_null_renderer(const osemu::renderer::ContextSetup&) {
    return std::make_unique<NullRenderer>();
}

// A context whose graphics API could not be initialised.
class FailedRenderer final : public NullRenderer {
public:
    // Fills in the base class's setup result and chosen API, so the runtime's startup error names
    // Vulkan, as the last test's expected text does.
    FailedRenderer() {
        setup_result = osemu::renderer::setup_api_init_failed;
        chosen_api = osemu::renderer::api_vulkan;
    }
    // Reporting itself invalid, together with the setup result above, makes renderer setup fail.
    bool is_valid() override { return false; }
};

// Counts message boxes and stops the runtime, so a run that hits an error box ends instead of
// waiting.
void record_box(const char*) {
    ++seen.boxes;
    request_quit();
}

// Function offsets 0, 0x100 and 0x200 in the section loaded at 0x80000400 give the addresses
// 0x80000400, 0x80000500 and 0x80000600 that game_entry and idle_thread pass as thread entries.
FuncEntry game_functions[3] = {{idle_thread, 0x0, 0x100}, {thread_a, 0x100, 0x100}, {thread_b, 0x200, 0x100}};
SectionTableEntry game_sections[1] = {{0x1000, 0x80000400, 0x300, 0, game_functions, 3, nullptr, 0, 0}};

// These globals steer per_frame. Each death test changes them only inside its own child process.
std::string game_id_to_start;
int frames = 0;
bool frames_start_the_game = true;

// The host's per-frame work: start the game once, and give up on a run that hangs.
void per_frame(void*) {
    // The game starts on exactly frame 20, so only once. Frame 20000 ends a run that never quits
    // on its own.
    if (++frames == 20 && frames_start_the_game) start_game(game_id_to_start, "");
    if (frames == 20000) request_quit();
}

bool rdram_mapped(const uint8_t* base) {
    // Scans the Linux /proc/self/maps listing for a mapping that begins at `base`, written in
    // lowercase hex without 0x as that file prints it.
    std::ifstream maps("/proc/self/maps");
    std::ostringstream prefix;
    prefix << std::hex << reinterpret_cast<uintptr_t>(base) << "-";
    for (std::string line; std::getline(maps, line);) {
        if (line.starts_with(prefix.str())) return true;
    }
    return false;
}

RuntimeStartConfig headless_config() {
    RuntimeStartConfig config;
    // Static storage keeps argv valid after this function returns, as start_runtime needs it.
    static char program[] = "vurk";
    static char* argv[] = {program, nullptr};
    config.argc = 1;
    config.argv = argv;
    config.project_version = {0, 2, 0, ""};
    config.get_rsp_microcode = pick_microcode;
    config.renderer_callbacks.create_render_context = create_null_renderer;
    config.gfx_callbacks.update_gfx = per_frame;
    config.message_box = record_box;
    return config;
}

// Registers the test game in a fresh settings folder; with `store_rom`, its ROM is stored there.
void register_test_game(const TempFolder& folder, bool store_rom, const std::string& mod_game_id = "") {
    set_config_path(folder.path());
    // Shorter than the MiB of code the start copies: the copy must stop at the image's end.
    const std::vector<uint8_t> rom = make_rom(0x2000, "VURKTEST");
    // The stored copy is named after the game id, "vurk.start", with a .z64 suffix, so leaving it
    // out makes open_stored_rom fail.
    if (store_rom) write_bytes(folder.path() / "vurk.start.z64", rom);
    GameRegistration game;
    game.rom_hash = xxh3(rom);
    game.internal_name = "VURKTEST";
    game.display_name = "Vurk start test";
    game.game_id = "vurk.start";
    game.entry_address = g(0x80000400);
    game.entry = game_entry;
    game.init_callback = tv_type;
    game.mod_game_id = mod_game_id;
    register_game(game);
    // Registers the single section that maps ROM offset 0x1000 to 0x80000400 with its three
    // functions.
    register_section_tables({game_sections, 1, 1}, {nullptr, 0});
    game_id_to_start = game.game_id;
}

// The text as a literal pattern for the death tests' regular expressions.
std::string escaped(const std::string& text) {
    // Puts a backslash before every regex metacharacter, so the text matches literally.
    std::string pattern;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

TEST(RuntimeStartDeathTest, GameThreadsTimersAndAnAudioTaskRunThenTheStopReleasesRdram) {
    // Made outside the child, which ends without running destructors, so it is removed.
    TempFolder folder;
    // The block runs in a child process. std::_Exit skips destructors and atexit handlers, and its
    // code reports every check. The stderr line lets the regex show which observed value went
    // wrong. !rdram_mapped proves the stop released RDRAM, and the mods and saves folders must
    // exist in the settings folder.
    EXPECT_EXIT(
        {
            register_test_game(folder, true);
            start_runtime(headless_config());
            const bool ok = seen.entry_runs == 1 && seen.timer_message == 0x77 && seen.thread_message == 0x88 &&
                            seen.sp_message == 0x99 && seen.ucode_address == 0x80460000 &&
                            seen.dmem_held_task_data && seen.prepared && seen.rdram != nullptr && !rdram_mapped(seen.rdram) &&
                            std::filesystem::is_directory(folder.path() / "mods") &&
                            std::filesystem::is_directory(folder.path() / "saves");
            std::fprintf(stderr, "entry %d timer %x thread %x sp %x ucode %x dmem %d frames %d\n",
                         seen.entry_runs.load(), seen.timer_message.load(), seen.thread_message.load(),
                         seen.sp_message.load(), seen.ucode_address.load(), seen.dmem_held_task_data.load(),
                         frames);
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "entry 1 timer 77 thread 88 sp 99 ucode 80460000 dmem 1");
}

TEST(RuntimeStartDeathTest, WithoutItsStoredRomTheGameDoesNotStart) {
    TempFolder folder;
    // With no stored ROM, start_game reports the error once through record_box, which also ends
    // the run, so the entry never executes.
    EXPECT_EXIT(
        {
            register_test_game(folder, false);
            start_runtime(headless_config());
            std::fprintf(stderr, "entry %d boxes %d\n", seen.entry_runs.load(), seen.boxes.load());
            std::_Exit(seen.entry_runs == 0 && seen.boxes == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Error opening stored ROM! Please restart this program.\n(.|\n)*entry 0 boxes 1");
}

// --game selects a game by its mod game id, here "zandrel". A wrong or missing name lists the
// options with their display names. --game-mode given before any game only says the game must come
// first.
TEST(RuntimeStartDeathTest, GameOptionStartsTheGameByItsModGameId) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int entry_runs;
    };
    const Case cases[] = {
        {{"--game", "zandrel"}, "", 1},
        {{"--game", "nope"}, "Game \"nope\" is not available. Possible options are:\n\"zandrel\" (Vurk start test)\n", 0},
        {{"--game"}, "No argument was specified for the game. Possible options are:\n\"zandrel\" (Vurk start test)\n", 0},
        {{"--game-mode"}, "No argument was specified for the game mode. The game must be specified first to show "
                          "the options.\n", 0},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        EXPECT_EXIT(
            {
                register_test_game(folder, true, "zandrel");
                RuntimeStartConfig config = headless_config();
                std::vector<char*> argv{const_cast<char*>("vurk")};
                for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                config.argc = static_cast<int32_t>(argv.size() - 1);
                config.argv = argv.data();
                frames_start_the_game = false;
                // Without a started game, the frame callback's time limit ends the run.
                if (c.entry_runs == 0) frames = 20000 - 200;
                start_runtime(config);
                std::fprintf(stderr, "entry %d\n", seen.entry_runs.load());
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), escaped(c.output) + "(.|\n)*entry " + std::to_string(c.entry_runs))
            << c.args[0];
    }
}

TEST(RuntimeStartDeathTest, ARendererThatCannotBeSetUpEndsTheRunWithItsTextAndCode150) {
    TempFolder folder;
    EXPECT_EXIT(
        {
            register_test_game(folder, true);
            RuntimeStartConfig config = headless_config();
            config.renderer_callbacks.create_render_context = [](const osemu::renderer::ContextSetup&) {
                return std::unique_ptr<osemu::renderer::RendererContext>(std::make_unique<FailedRenderer>());
            };
            config.message_box = nullptr;
            start_runtime(config);
        },
        testing::ExitedWithCode(150),
        escaped("An error has been encountered on startup: Unable to initialize Vulkan.\nPlease make sure your GPU "
                "drivers and your OS are up to date.\nFailed to initialize the renderer\nExiting with exit status "
                "'150'. Function game_start_thread"));
}
