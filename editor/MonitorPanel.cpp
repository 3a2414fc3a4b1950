#include "MonitorPanel.h"

#include "TavroLuneProcessor.h"

MonitorPanel::MonitorPanel (TavroLuneProcessor& p) : processor (p) {}

MonitorPanel::~MonitorPanel() = default;
