#include "InstrumentPanel.h"

#include "TavroLuneProcessor.h"

InstrumentPanel::InstrumentPanel (TavroLuneProcessor& p) : processor (p) {}

InstrumentPanel::~InstrumentPanel() = default;
