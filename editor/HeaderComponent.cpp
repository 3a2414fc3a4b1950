#include "HeaderComponent.h"

#include "Palette.h"

#include <cmath>

HeaderComponent::~HeaderComponent() = default;

void HeaderComponent::paint (juce::Graphics&)
{
}
