// The RSP as translated audio microcode sees it: scalar registers are the generated function's
// locals, everything else lives in one Rsp record on its stack. Scalar memory access is inline
// here; vector operations, COP0 and DMA are out of line in game_rsp.cpp, which keeps the
// generated file quick to compile.
//
// DMEM is 4 KiB in the RDRAM word layout: byte a is host byte a ^ 3, an aligned halfword the
// host u16 at a ^ 2, an aligned word the host u32 at a. Every address wraps inside DMEM.
#pragma once

#include <cstdint>
#include <cstring>

// Why a translated microcode stopped. Only rsp_exit_done is a normal end.
enum RspExitReason : int32_t {
    rsp_exit_done = 1,          // BREAK, or a write that halts the RSP
    rsp_exit_bad_jump = 2,      // jr/jalr to an address that was not translated as a target
    rsp_exit_unsupported = 3,   // an instruction the translator could not translate was reached
    rsp_exit_imem_load = 4,     // a DMA into IMEM that is not a reload of the translated text
    rsp_exit_text_mismatch = 5, // the text in RDRAM is not the text that was translated
    rsp_exit_budget = 6,        // the hang guard ran out
    rsp_exit_ran_off = 7,       // execution left the translated region
};

// The translated text, for the identity check and for recognising reloads of it into IMEM.
struct RspText {
    const char* function;  // the generated function's name, for messages
    const uint32_t* words; // as the console holds them
    uint32_t count;
    uint32_t imem;         // IMEM offset of the first word
};

// Lane i of a vector register is lane[i]; architectural byte b is host byte b ^ 1.
struct RspVector {
    alignas(16) uint16_t lane[8];
};

struct Rsp {
    RspVector v[32] = {};
    int64_t acc[8] = {};     // 48-bit signed lanes, sign-extended
    uint16_t vco = 0;        // bits 0..7 carry, 8..15 not-equal
    uint16_t vcc = 0;        // bits 0..7 compare, 8..15 clip
    uint8_t vce = 0;
    uint8_t div_loaded = 0;  // a ...H divide op has set div_in
    uint16_t div_in = 0;
    uint16_t div_out = 0;

    // COP0: the DMA registers and what SP_STATUS and the semaphore keep during one task.
    uint32_t mem_addr = 0;
    uint32_t dram_addr = 0;
    uint32_t rd_len = 0;
    uint32_t wr_len = 0;
    uint32_t signals = 0;
    uint32_t semaphore = 0;

    uint8_t* rdram;
    uint8_t* dm;
    uint32_t ucode_addr;
    const RspText* text;

    Rsp(uint8_t* rdram_base, uint32_t ucode_address, uint8_t* dmem_base, const RspText* translated)
        : rdram(rdram_base), dm(dmem_base), ucode_addr(ucode_address), text(translated) {}
};

// The game library's DMEM, bound by vurk_audio_ucode for the call.
extern uint8_t* dmem;

// ---- scalar DMEM access ----

inline uint32_t rsp_lbu(const Rsp& s, uint32_t a) { return s.dm[(a & 0xFFF) ^ 3]; }

inline void rsp_sb(Rsp& s, uint32_t a, uint32_t value) { s.dm[(a & 0xFFF) ^ 3] = static_cast<uint8_t>(value); }

inline uint32_t rsp_lhu(const Rsp& s, uint32_t a) {
    a &= 0xFFF;
    if ((a & 1) == 0) {
        uint16_t h;
        std::memcpy(&h, s.dm + (a ^ 2), 2);
        return h;
    }
    return (rsp_lbu(s, a) << 8) | rsp_lbu(s, a + 1);
}

inline void rsp_sh(Rsp& s, uint32_t a, uint32_t value) {
    a &= 0xFFF;
    if ((a & 1) == 0) {
        const uint16_t h = static_cast<uint16_t>(value);
        std::memcpy(s.dm + (a ^ 2), &h, 2);
        return;
    }
    rsp_sb(s, a, value >> 8);
    rsp_sb(s, a + 1, value);
}

inline uint32_t rsp_lw(const Rsp& s, uint32_t a) {
    a &= 0xFFF;
    if ((a & 3) == 0) {
        uint32_t w;
        std::memcpy(&w, s.dm + a, 4);
        return w;
    }
    return (rsp_lbu(s, a) << 24) | (rsp_lbu(s, a + 1) << 16) | (rsp_lbu(s, a + 2) << 8) | rsp_lbu(s, a + 3);
}

inline void rsp_sw(Rsp& s, uint32_t a, uint32_t value) {
    a &= 0xFFF;
    if ((a & 3) == 0) {
        std::memcpy(s.dm + a, &value, 4);
        return;
    }
    rsp_sb(s, a, value >> 24);
    rsp_sb(s, a + 1, value >> 16);
    rsp_sb(s, a + 2, value >> 8);
    rsp_sb(s, a + 3, value);
}

// ---- out of line (game_rsp.cpp) ----

// Ends the task: prints one line per distinct reason and address (a few at most) and returns the
// reason. `detail` is the jr target for reason 2 and is ignored otherwise.
int32_t rsp_exit(const Rsp& s, int32_t reason, uint32_t pc, uint32_t detail = 0);

// Whether RDRAM at ucode_addr holds the translated text.
bool rsp_text_matches(const Rsp& s);

// COP0. A write answers 0, or the exit reason when it ends the task (halt: 1; an IMEM load that
// is not a reload of the text: 4, already reported).
uint32_t rsp_mfc0(Rsp& s, uint32_t rd);
int32_t rsp_mtc0(Rsp& s, uint32_t rd, uint32_t value, uint32_t pc);

// COP2 moves.
void vu_mtc2(Rsp& s, unsigned vd, unsigned e, uint32_t value);
uint32_t vu_mfc2(const Rsp& s, unsigned vs, unsigned e);
void vu_ctc2(Rsp& s, unsigned rd, uint32_t value);
uint32_t vu_cfc2(const Rsp& s, unsigned rd);

// Vector loads and stores; `addr` is the base register plus the scaled offset.
#define VURK_RSP_VECTOR_MEMORY_OPS(X) \
    X(lbv) X(lsv) X(llv) X(ldv) X(lqv) X(lrv) X(lpv) X(luv) \
    X(sbv) X(ssv) X(slv) X(sdv) X(sqv) X(srv) X(spv) X(suv)

// Vector computations: vd, vs, vt, element. The single-lane ops take the destination lane in vs.
#define VURK_RSP_VECTOR_OPS(X) \
    X(vmulf) X(vmulu) X(vmudl) X(vmudm) X(vmudn) X(vmudh) \
    X(vmacf) X(vmacu) X(vmadl) X(vmadm) X(vmadn) X(vmadh) \
    X(vadd) X(vsub) X(vabs) X(vaddc) X(vsubc) X(vsar) \
    X(vlt) X(veq) X(vne) X(vge) X(vcl) X(vch) X(vcr) X(vmrg) \
    X(vand) X(vnand) X(vor) X(vnor) X(vxor) X(vnxor) \
    X(vrcp) X(vrcpl) X(vrcph) X(vmov) X(vrsq) X(vrsql) X(vrsqh)

#define VURK_RSP_DECLARE_MEMORY_OP(name) void vu_##name(Rsp& s, unsigned vt, unsigned e, uint32_t addr);
#define VURK_RSP_DECLARE_OP(name) void vu_##name(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e);
VURK_RSP_VECTOR_MEMORY_OPS(VURK_RSP_DECLARE_MEMORY_OP)
VURK_RSP_VECTOR_OPS(VURK_RSP_DECLARE_OP)
#undef VURK_RSP_DECLARE_MEMORY_OP
#undef VURK_RSP_DECLARE_OP

// The scalar reference of the operations that have a faster path, so the two can be compared.
void vu_reference_lqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr);
void vu_reference_sqv(Rsp& s, unsigned vt, unsigned e, uint32_t addr);
void vu_reference_vmulf(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e);
void vu_reference_vadd(Rsp& s, unsigned vd, unsigned vs, unsigned vt, unsigned e);

// rcp and rsq of a 32-bit input, as the divide ops compute them.
uint32_t vu_reciprocal(int32_t input);
uint32_t vu_inverse_sqrt(int32_t input);

// The translated microcode (its name is the translator's `function`) and the library's audio
// entry, stored in the game descriptor: binds DMEM for the call, answers the exit reason.
extern "C" int32_t n_aspMain(uint8_t* rdram, uint32_t ucode_addr);
extern "C" __attribute__((visibility("default"))) int32_t vurk_audio_ucode(uint8_t* rdram, uint32_t ucode_addr,
                                                                           uint8_t* dmem_in);
