#include "hand_over.h"

std::vector<std::string> moduleArguments(const HandOverTexts& texts) {
  std::vector<std::string> arguments = {texts.periodFirstDate, texts.periodLastDate, texts.configLine5,
                                        texts.configLine6,     texts.configLine7,    texts.reportName};
  for (std::string& argument : arguments) {
    for (char& c : argument) {
      if (c == '\0') c = ' ';
    }
  }
  return arguments;
}

HandOverTexts handOverTextsFromArguments(const char* const* arguments) {
  return HandOverTexts{arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]};
}
