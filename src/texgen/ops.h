// The table of generator operations: one row per opcode with its name, its
// parameters and the call that runs it. texgen_run_op dispatches through
// it, and the author's tool (kelp tex) reads and writes the readable
// program form from the same rows, so an operation is added by adding a row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// How a parameter is read from its 32-bit float.
enum class TexParamKind : uint8_t {
    layer,    // trunc(p), must be 0..5 or the operation is skipped
    integer,  // trunc(p)
    number,   // the float itself
    flag,     // true exactly when p == 1.0
};

struct TexParam {
    const char* name = nullptr;  // as written in the readable program form
    TexParamKind kind = TexParamKind::number;
};

// What an operation does with the generator's random state.
enum class TexRandomUse : uint8_t {
    none,             // neither reads nor sets it
    draws,            // continues the sequence left by earlier operations
    seeds_if_nonzero, // sets the state to its seed parameter when that is not 0, then draws
    seeds,            // always sets the state (to its seed parameter or a fixed value), then draws
};

using TexOpRun = void (*)(const float* p);

struct TexOp {
    int32_t opcode = -1;
    const char* name = nullptr;
    const char* summary = nullptr;  // one line for the documentation and the tool
    int param_count = 0;
    TexParam params[10];
    TexOpRun run = nullptr;
    TexRandomUse random = TexRandomUse::none;
    int seed_param = -1;  // position of the seed parameter, -1 when none
    // A parameter row that gives a typical picture (documentation, benchmarks).
    float example[10] = {};
};

// Every operation, by ascending opcode.
std::span<const TexOp> tex_ops();

// The row of an opcode or a name; nullptr when there is none.
const TexOp* tex_find_op(int32_t opcode);
const TexOp* tex_find_op(std::string_view name);

// True when every layer parameter of the row is in 0..5 (after truncation).
bool tex_op_layers_valid(const TexOp& op, const float* params);

// What the operation would do to the random state with these parameters:
// sets it (a seeding operation), draws from it without setting it first,
// or neither.
enum class TexRandomEffect : uint8_t { none, seeds, draws_unseeded };
TexRandomEffect tex_op_random_effect(const TexOp& op, const float* params);
