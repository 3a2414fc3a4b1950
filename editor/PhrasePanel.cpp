#include "PhrasePanel.h"

#include "TavroLuneProcessor.h"

PhrasePanel::PhrasePanel (TavroLuneProcessor& p) : processor (p) {}

PhrasePanel::~PhrasePanel() = default;
