// The VST 3 interfaces the binding implements and calls, as Debian's
// dpf-source package declares them in C (ISC licence, "travesty"), included
// from the build tree's vst3-headers/ folder (cmake/Vst3.cmake), plus the
// few constants those headers leave out. The static_asserts pin the
// structure layouts the host and the plug-in exchange by address to the
// published ones, on every target (natural alignment, as on Linux).
#pragma once

#include <travesty/audio_processor.h>
#include <travesty/base.h>
#include <travesty/bstream.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>
#include <travesty/host.h>

#include <cstddef>
#include <cstdint>

namespace vst3 {

// The one speaker arrangement the plug-in accepts on each side: left and right.
inline constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;

// Layouts: 32-bit targets place pointers at 4-byte steps, doubles and 64-bit
// integers at 8 (ARM EABI), which the expressions below state.
constexpr size_t kPtr = sizeof(void*);
static_assert(sizeof(v3_tuid) == 16);
static_assert(sizeof(v3_str_128) == 256);
static_assert(sizeof(v3_funknown) == 3 * kPtr);
static_assert(sizeof(v3_plugin_base) == 2 * kPtr);
static_assert(sizeof(v3_component) == 9 * kPtr);
static_assert(sizeof(v3_audio_processor) == 8 * kPtr);
static_assert(sizeof(v3_process_context_requirements) == 1 * kPtr);
static_assert(sizeof(v3_edit_controller) == 13 * kPtr);
static_assert(sizeof(v3_plugin_factory) == 4 * kPtr);
static_assert(sizeof(v3_plugin_factory_2) == 1 * kPtr);
static_assert(sizeof(v3_plugin_factory_3) == 2 * kPtr);
static_assert(sizeof(v3_param_value_queue) == 4 * kPtr);
static_assert(sizeof(v3_param_changes) == 3 * kPtr);
static_assert(sizeof(v3_bstream) == 4 * kPtr);
static_assert(sizeof(v3_component_handler) == 4 * kPtr);
static_assert(sizeof(v3_host_application) == 2 * kPtr);

static_assert(sizeof(v3_factory_info) == 452);
static_assert(sizeof(v3_class_info) == 116);
static_assert(sizeof(v3_class_info_2) == 440);
static_assert(offsetof(v3_class_info_2, sub_categories) == 120);
static_assert(sizeof(v3_class_info_3) == 696);
static_assert(offsetof(v3_class_info_3, class_flags) == 180);
static_assert(offsetof(v3_class_info_3, sdk_version) == 568);

static_assert(sizeof(v3_bus_info) == 276);
static_assert(offsetof(v3_bus_info, bus_type) == 268);
static_assert(sizeof(v3_param_info) == 792);
static_assert(offsetof(v3_param_info, step_count) == 772);
static_assert(offsetof(v3_param_info, default_normalised_value) == 776);
static_assert(offsetof(v3_param_info, flags) == 788);

static_assert(sizeof(v3_process_setup) == 24);
static_assert(offsetof(v3_process_setup, sample_rate) == 16);
static_assert(sizeof(v3_audio_bus_buffers) == 24);
static_assert(offsetof(v3_audio_bus_buffers, channel_silence_bitset) == 8);
static_assert(offsetof(v3_audio_bus_buffers, channel_buffers_32) == 16);
static_assert(offsetof(v3_process_data, inputs) == (kPtr == 8 ? 24 : 20));
static_assert(offsetof(v3_process_data, ctx) == (kPtr == 8 ? 24 : 20) + 6 * kPtr);
static_assert(sizeof(v3_process_context) == 112);
static_assert(offsetof(v3_process_context, bpm) == 72);
static_assert(offsetof(v3_process_context, frame_rate) == 96);

static_assert(V3_OK == 0 && V3_FALSE == 1 && V3_INVALID_ARG == 2 && V3_NOT_IMPLEMENTED == 3 &&
              V3_NO_INTERFACE == -1);
static_assert(V3_SAMPLE_32 == 0 && V3_SAMPLE_64 == 1);
static_assert(V3_PARAM_CAN_AUTOMATE == 1 && V3_PARAM_READ_ONLY == 2 && V3_PARAM_IS_LIST == 8 &&
              V3_PARAM_IS_BYPASS == (1 << 16));

// An interface pointer as the host holds it: the address of a slot whose first
// word points at the interface's function table. The binding's objects keep
// one slot per function table and find themselves through `owner`.
template <class Table, class Owner>
struct Slot {
    const Table* table;
    Owner* owner;
};

// The owner of the slot `self` points at. Any thread.
template <class Table, class Owner>
Owner* ownerOf(void* self) {
    return self ? static_cast<Slot<Table, Owner>*>(self)->owner : nullptr;
}

// Any thread; pure. Two interface ids are the same.
inline bool sameId(const uint8_t* a, const v3_tuid b) { return a && v3_tuid_match(a, b); }

}  // namespace vst3
