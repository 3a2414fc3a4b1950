#include "HumanizePanel.h"

#include "TavroLuneProcessor.h"

HumanizePanel::HumanizePanel (TavroLuneProcessor& p) : processor (p) {}

HumanizePanel::~HumanizePanel() = default;
