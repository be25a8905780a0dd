#pragma once
// The console's message queues (rings of 32-bit messages in RDRAM with lists of waiting threads),
// and the one process-wide external queue through which host threads and device completions
// reach them: game threads deliver its messages before each of their own queue operations.

#include <cstdint>

#include "recomp.h"

namespace osemu {

// OSMesgQueue field offsets (guest).
inline constexpr uint32_t mesgq_recv_waiters = 0x00;
inline constexpr uint32_t mesgq_send_waiters = 0x04;
inline constexpr uint32_t mesgq_valid_count = 0x08;
inline constexpr uint32_t mesgq_first = 0x0C;
inline constexpr uint32_t mesgq_capacity = 0x10;
inline constexpr uint32_t mesgq_msg_array = 0x14;

// Producers of external messages; each source's requeue choice comes from the start record.
enum class MessageSource : int { Timer = 0, SP = 1, SI = 2, AI = 3, VI = 4, PI = 5, DP = 6 };

// The os*Mesg flag that blocks.
inline constexpr int32_t os_mesg_block = 1;

}  // namespace osemu

void osCreateMesgQueue(uint8_t* rdram, uint32_t queue, uint32_t msg_array, int32_t capacity);
int32_t osSendMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag);
int32_t osJamMesg(uint8_t* rdram, uint32_t queue, uint32_t message, int32_t flag);
// out: guest address of the word that receives the message, 0 to discard it.
int32_t osRecvMesg(uint8_t* rdram, uint32_t queue, uint32_t out, int32_t flag);

bool mesg_queue_send(uint8_t* rdram, uint32_t queue, uint32_t message, bool jam, bool block);
bool mesg_queue_recv(uint8_t* rdram, uint32_t queue, uint32_t out, bool block);

// Once, before any producer runs; flag i belongs to source i.
void set_requeue_flags(bool timer, bool sp, bool si, bool ai, bool vi, bool pi, bool dp);
// From any thread.
void enqueue_external_message(uint32_t queue, uint32_t message, bool jam, osemu::MessageSource source);
void post_external_message(uint32_t queue, uint32_t message, bool jam, bool requeue);
// On a game thread.
void drain_external_messages(uint8_t* rdram);
void wait_for_external_message(uint8_t* rdram);
// pause_self, the game's idle loop, is declared with the register context (translated code calls it).
