#pragma once
// The experimental "Corvane" codec preference (a process-wide flag kept in its own file)
// and the codec label that the connection log records.

#include <string>

namespace parlune {

std::string getCorvaneConfigPath();
void loadCorvaneSetting();
void saveCorvaneSetting(bool enabled);
bool GetGlobalUseCorvaneCodec();
void SetGlobalUseCorvaneCodec(bool enabled);

std::string ProbeSelectedCodec();
std::string probeSelectedCodecPlatform();

}  // namespace parlune
