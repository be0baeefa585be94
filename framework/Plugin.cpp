/*
 * Keeps each parameter's record and its atomic value cell at the same index of two parallel
 * vectors. Host, text and program writes are limited to 0..1 and pass through storeNormalised,
 * which writes the cell, counts the write, then calls parameterChanged. Applying a program repeats
 * this per value and requests the reset last.
 */
#include "framework/Plugin.h"

#include <algorithm>
#include <cmath>

Plugin::~Plugin() {
    for (std::atomic<float>* cell : parameterValues) delete cell;
}

void Plugin::prepare(double, int32_t) {}
void Plugin::reset() {}
void Plugin::parameterChanged(int32_t, float) {}
void Plugin::saveExtraState(std::vector<uint8_t>&) {}
void Plugin::loadExtraState(const uint8_t*, size_t) {}
void Plugin::extraStateLoaded(size_t) {}
bool Plugin::getParameterDisplay(int32_t, std::string&, float) { return false; }

int32_t Plugin::addParameter(const Parameter& parameter) {
    parameters.push_back(parameter);
    // Reserve the slot first so that a failing `new` leaks nothing.
    parameterValues.push_back(nullptr);
    try {
        parameterValues.back() =
            new std::atomic<float>(parameter.toNormalised(parameter.defaultValue));
    } catch (...) {
        // Undoes both appends, so an index still names the same parameter in both vectors.
        parameterValues.pop_back();
        parameters.pop_back();
        throw;
    }
    return static_cast<int32_t>(parameters.size()) - 1;
}

void Plugin::storeNormalised(int32_t index, float normalised) {
    // limitUnit passes a NaN through, so this test is what keeps one out of the cell.
    if (std::isnan(normalised)) return;
    const size_t i = static_cast<size_t>(index);
    parameterValues[i]->store(normalised, std::memory_order_relaxed);
    valueWrites.fetch_add(1, std::memory_order_release);
    parameterChanged(index, parameters[i].toPlain(normalised));
}

void Plugin::setParameterNormalised(int32_t index, float value) {
    if (index < 0 || index >= parameterCount()) return;
    storeNormalised(index, limitUnit(value));
}

void Plugin::applyProgram(int32_t index) {
    if (index < 0 || programs.empty() || static_cast<size_t>(index) >= programs.size()) return;
    currentProgram = index;
    const std::vector<float>& values = programs[static_cast<size_t>(index)].values;
    // Three values for five parameters set indexes 0 to 2 and leave the other cells alone; surplus
    // values are ignored.
    const size_t count = std::min(parameters.size(), values.size());
    for (size_t i = 0; i < count; ++i)
        storeNormalised(static_cast<int32_t>(i), limitUnit(parameters[i].toNormalised(values[i])));
    // Hands the new values to the audio thread, which resets before its next block.
    requestReset();
}

float Plugin::getParameterNormalised(int32_t index) const {
    if (index < 0 || index >= parameterCount()) return 0.0f;
    return normalisedValue(index);
}

void Plugin::setParameterPlain(int32_t index, float plainValue) {
    if (index < 0 || index >= parameterCount()) return;
    // Out-of-range input lands on the nearest bound: 30 for a linear 0..20 parameter stores 1 and
    // reports 20.
    storeNormalised(index,
                    limitUnit(parameters[static_cast<size_t>(index)].toNormalised(plainValue)));
}
