#include "EngineParams.h"
#include "Engine.h"

#include <vector>

double varToDouble (const juce::var& v, double fallback)
{
    if (v.isDouble() || v.isInt() || v.isInt64() || v.isBool())
        return (double) v;
    if (v.isString())
        return v.toString().getDoubleValue();
    return fallback;
}

void applyEngineParams (Engine& engine, const juce::var& params)
{
    auto* object = params.getDynamicObject();
    if (object == nullptr)
        return;

    enum class ShapeKind { none, name, areas };
    ShapeKind shapeKind = ShapeKind::none;
    std::string shapeText;
    double shapeAreas[voice::NSEG] {};

    std::vector<std::pair<std::string, double>> numbers;

    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();
        const auto& value = property.value;

        if (name == "shape")
        {
            if (value.isString())
            {
                shapeKind = ShapeKind::name;
                shapeText = value.toString().toStdString();
            }
            else if (value.isArray() && value.getArray()->size() == voice::NSEG)
            {
                shapeKind = ShapeKind::areas;
                for (int i = 0; i < voice::NSEG; ++i)
                    shapeAreas[i] = varToDouble (value[i], 1);
            }
            else
            {
                shapeKind = ShapeKind::name;
                shapeText = "cat";
            }
        }
        else if (value.isInt() || value.isInt64() || value.isDouble())
        {
            numbers.emplace_back (name.toStdString(), (double) value);
        }
    }

    for (const auto& [name, value] : numbers)
    {
        const int index = voice::findParam (name);
        if (index >= 0)
            engine.p[index] = value;
    }

    if (shapeKind == ShapeKind::name)
    {
        engine.shapeName = shapeText;
        engine.customShape = false;
    }
    else if (shapeKind == ShapeKind::areas)
    {
        for (int i = 0; i < voice::NSEG; ++i)
            engine.customAreas[i] = shapeAreas[i];
        engine.customShape = true;
    }

    engine.updateDerived();
}
