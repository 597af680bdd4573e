// Runs a function on the stack task and waits for it: the device manager
// and the command queue belong to that task.
#pragma once
#include "bt_types.h"

// Profile-layer module id that carries the calls (not used by a profile).
#define QRE_STACK_CALL_ID 14

typedef void(tQRE_STACK_FN)(void* p_ctx);
// Called directly when already on the stack task or outside any task.
// False when the call could not be handed over (no buffer, or the stack
// task did not answer).
BOOLEAN qre_stack_call(tQRE_STACK_FN* fn, void* p_ctx);

// Hands fn a copy of len bytes at p_data on the stack task and returns at
// once; fn runs at once on the stack task itself or while it does not run.
// False when no buffer was free: the work did not run.
BOOLEAN qre_stack_post(tQRE_STACK_FN* fn, const void* p_data, UINT16 len);
