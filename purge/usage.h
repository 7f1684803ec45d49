// The texts a sysop asks for before a run: --help and --version.
#ifndef TARN_PURGE_USAGE_H_
#define TARN_PURGE_USAGE_H_

#include <string>

namespace tarn {

std::string UsageText();
std::string VersionText();

// True when the arguments ask for help ("--help", "-h", "/?") or the version
// ("--version"): the text has then been printed and nothing else may happen.
bool AnswerInformationRequest(int argc, char** argv);

}  // namespace tarn

#endif  // TARN_PURGE_USAGE_H_
