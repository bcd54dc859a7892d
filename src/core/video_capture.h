#pragma once
// The experimental "Corvane" codec preference (a process-wide flag kept in its own file)
// and the codec label that the connection log records.

#include <string>

#include "core/result.h"

namespace parlune {

std::string getCorvaneConfigPath();
void loadCorvaneSetting();
// Writes the preference file; the error says why it could not be written.
Status saveCorvaneSetting(bool enabled);
bool GetGlobalUseCorvaneCodec();
// Sets the flag for this run and stores it; a failed write is returned (the flag still
// holds until the program ends).
Status SetGlobalUseCorvaneCodec(bool enabled);

std::string ProbeSelectedCodec();
std::string probeSelectedCodecPlatform();

}  // namespace parlune
