// The edit controller: the parameters as VST 3 hosts see them (ids are the
// stable numbers, the enable switch is the bypass parameter with its value
// inverted), their plain values and texts from the core's parameter records
// (pure functions of a value: no core instance), and the host values it
// keeps itself, following the component's state through setComponentState.
// Every call comes from the host's main thread.
#include <cstring>

#include "framework/StateCodec.h"
#include "vst3/Binding.h"
#include "vst3/Values.h"

namespace vst3 {

namespace {

Controller* controllerOf(void* self) { return ownerOf<v3_edit_controller_cpp, Controller>(self); }

// ---- FUnknown (any thread). A null interface pointer is answered like an
// unknown one, not followed. ----
v3_result query(void* self, const v3_tuid iid, void** out) {
    if (Controller* c = controllerOf(self)) return c->query(iid, out);
    if (out) *out = nullptr;
    return V3_INVALID_ARG;
}
uint32_t ref(void* self) {
    Controller* c = controllerOf(self);
    return c ? c->ref() : 0;
}
uint32_t unref(void* self) {
    Controller* c = controllerOf(self);
    return c ? c->unref() : 0;
}

// ---- IPluginBase (host main thread): nothing beyond construction ----
v3_result initialize(void*, v3_funknown**) { return V3_OK; }
v3_result terminate(void* self) { return controllerOf(self)->setHandler(nullptr); }

// ---- IEditController (host main thread) ----
v3_result setComponentState(void* self, v3_bstream** stream) {
    return controllerOf(self)->setComponentState(stream);
}
// The controller has no state of its own: everything is in the component's.
v3_result setOwnState(void*, v3_bstream**) { return V3_OK; }
v3_result getOwnState(void*, v3_bstream**) { return V3_OK; }
int32_t parameterCount(void* self) { return static_cast<int32_t>(controllerOf(self)->parameters.size()); }
v3_result parameterInfo(void* self, int32_t index, v3_param_info* info) {
    return controllerOf(self)->parameterInfo(index, info);
}
v3_result stringForValue(void* self, v3_param_id id, double value, v3_str_128 out) {
    return controllerOf(self)->text(id, value, out);
}
v3_result valueForString(void* self, v3_param_id id, int16_t* text, double* out) {
    return controllerOf(self)->valueForText(id, text, out);
}
double normalisedToPlain(void* self, v3_param_id id, double value) {
    return controllerOf(self)->toPlain(id, value);
}
double plainToNormalised(void* self, v3_param_id id, double plain) {
    return controllerOf(self)->toNormalised(id, plain);
}
double getNormalised(void* self, v3_param_id id) { return controllerOf(self)->value(id); }
v3_result setNormalised(void* self, v3_param_id id, double value) {
    return controllerOf(self)->setValue(id, value);
}
v3_result setComponentHandler(void* self, v3_component_handler** handler) {
    return controllerOf(self)->setHandler(handler);
}
// No editor: the host shows the parameters.
v3_plugin_view** createView(void*, const char*) { return nullptr; }

const v3_edit_controller_cpp kControllerTable = {
    {query, ref, unref},
    {initialize, terminate},
    {setComponentState, setOwnState, getOwnState, parameterCount, parameterInfo, stringForValue,
     valueForString, normalisedToPlain, plainToNormalised, getNormalised, setNormalised,
     setComponentHandler, createView},
};

}  // namespace

Controller::Controller(std::vector<Parameter> records)
    : parameters(std::move(records)), controllerSlot{&kControllerTable, this} {
    values_.resize(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        values_[i] = hostValue(parameters[i], parameters[i].cellOfPlain(parameters[i].defaultValue));
}

Controller::~Controller() { setHandler(nullptr); }

v3_result Controller::query(const uint8_t* iid, void** out) {
    if (!out) return V3_INVALID_ARG;
    if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_plugin_base_iid) ||
        sameId(iid, v3_edit_controller_iid)) {
        ref();
        *out = &controllerSlot;
        return V3_OK;
    }
    *out = nullptr;
    return V3_NO_INTERFACE;
}

uint32_t Controller::unref() {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

v3_result Controller::setComponentState(v3_bstream** stream) {
    if (!stream) return V3_INVALID_ARG;
    try {
        std::vector<uint8_t> bytes;
        if (!readStream(stream, bytes)) return V3_FALSE;
        // The cells start from the controller's values and take the state
        // exactly as the component's core does, so both end with the same
        // values (entries the state lacks keep theirs).
        std::vector<float> cells(parameters.size());
        for (size_t i = 0; i < parameters.size(); ++i) cells[i] = coreValue(parameters[i], values_[i]);
        if (!statecodec::loadCells(parameters, cells.data(), bytes.data(), bytes.size()))
            return V3_FALSE;
        for (size_t i = 0; i < parameters.size(); ++i) values_[i] = hostValue(parameters[i], cells[i]);
        return V3_OK;
    } catch (...) {
        return V3_NOMEM;
    }
}

v3_result Controller::parameterInfo(int32_t index, v3_param_info* info) {
    if (!info || index < 0 || static_cast<size_t>(index) >= parameters.size()) return V3_INVALID_ARG;
    const Parameter& parameter = parameters[static_cast<size_t>(index)];
    std::memset(info, 0, sizeof *info);
    info->param_id = static_cast<v3_param_id>(index);
    toUtf16(info->title, 128, parameter.name.c_str());
    toUtf16(info->short_title, 128, parameter.name.c_str());
    toUtf16(info->units, 128, parameter.label.c_str());
    info->step_count = stepCount(parameter);
    info->default_normalised_value = hostValue(parameter, parameter.cellOfPlain(parameter.defaultValue));
    info->unit_id = 0;  // the root unit
    info->flags = parameterFlags(parameter);
    return V3_OK;
}

v3_result Controller::text(v3_param_id id, double value, int16_t* out) {
    if (!out || !valid(id)) return V3_INVALID_ARG;
    const Parameter& parameter = parameters[id];
    // A NaN is no value: it has no text.
    const float cell = coreValue(parameter, value);
    if (cell != cell) return V3_INVALID_ARG;
    char shown[kTextCapacity];
    textOfCell(parameter, cell, shown, sizeof shown);
    toUtf16(out, 128, shown);
    return V3_OK;
}

v3_result Controller::valueForText(v3_param_id id, const int16_t* text, double* out) {
    if (!text || !out || !valid(id)) return V3_INVALID_ARG;
    char typed[utf8Capacity(128)];
    fromUtf16(text, 128, typed, sizeof typed);
    float cell;
    if (!cellOfText(parameters[id], typed, cell)) return V3_FALSE;
    *out = hostValue(parameters[id], cell);
    return V3_OK;
}

double Controller::toPlain(v3_param_id id, double value) {
    return valid(id) ? hostPlain(parameters[id], value) : value;
}

double Controller::toNormalised(v3_param_id id, double plain) {
    return valid(id) ? hostValueOfPlain(parameters[id], plain) : plain;
}

double Controller::value(v3_param_id id) const {
    return valid(id) ? values_[id] : 0.0;
}

v3_result Controller::setValue(v3_param_id id, double value) {
    if (!valid(id) || !(value >= 0.0 && value <= 1.0)) return V3_INVALID_ARG;
    values_[id] = value;
    return V3_OK;
}

v3_result Controller::setHandler(v3_component_handler** handler) {
    if (handler == handler_) return V3_OK;
    if (handler) v3_cpp_obj_ref(handler);
    if (handler_) v3_cpp_obj_unref(handler_);
    handler_ = handler;
    return V3_OK;
}

}  // namespace vst3
