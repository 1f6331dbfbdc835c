/*
 * Reads a parameter object held in a juce::var into an EngineParamSet, then copies that set into
 * an engine and recomputes its derived values.
 */
#include "EngineParams.h"
#include "Engine.h"


double varToDouble (const juce::var& v, double fallback)
{
    // A boolean converts to 1 or 0.
    if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
        return (double) v;
    if (v.isString())
        return v.toString().getDoubleValue();
    return fallback;
}

EngineParamSet parseEngineParams (const juce::var& params)
{
    EngineParamSet set;
    auto* object = params.getDynamicObject();
    // Anything but an object leaves valid false, and applyEngineParams then ignores the set.
    if (object == nullptr)
        return set;

    set.valid = true;

    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();
        const auto& value = property.value;

        // A string names the shape. An array of exactly NSEG entries gives areas, each defaulting
        // to 1 when it is not numeric. Any other value falls back to the name "cat".
        if (name == "shape")
        {
            if (value.isString())
            {
                set.shape = EngineParamSet::Shape::name;
                set.shapeName = value.toString().toStdString();
            }
            else if (value.isArray() && value.getArray()->size() == voice::NSEG)
            {
                set.shape = EngineParamSet::Shape::areas;
                for (int i = 0; i < voice::NSEG; ++i)
                    set.shapeAreas[i] = varToDouble (value[i], 1);
            }
            else
            {
                set.shape = EngineParamSet::Shape::name;
                set.shapeName = "cat";
            }
        }
        else if (value.isInt() || value.isInt64() || value.isDouble())
        {
            // Only numeric values of known names are kept; strings, booleans and unknown keys are
            // dropped.
            const int index = voice::findParam (name.toStdString());
            if (index >= 0)
            {
                set.has[index] = true;
                set.value[index] = (double) value;
            }
        }
    }

    return set;
}

void applyEngineParams (Engine& engine, EngineParamSet& set) noexcept
{
    if (! set.valid)
        return;

    // Parameters absent from the object keep the engine's current values.
    for (int i = 0; i < voice::numParams; ++i)
        if (set.has[i])
            engine.p[i] = set.value[i];

    // Shape::none leaves the engine's shape as it was.
    if (set.shape == EngineParamSet::Shape::name)
    {
        engine.shapeName.swap (set.shapeName);
        engine.customShape = false;
    }
    else if (set.shape == EngineParamSet::Shape::areas)
    {
        for (int i = 0; i < voice::NSEG; ++i)
            engine.customAreas[i] = set.shapeAreas[i];
        engine.customShape = true;
    }

    engine.updateDerived();
}

void applyEngineParams (Engine& engine, const juce::var& params)
{
    auto set = parseEngineParams (params);
    applyEngineParams (engine, set);
}
