/*
 * Takes a path's folder by cutting after the last PathDelim: with '/', "/a/b" gives "/a/".
 */
#include "platform/Files.h"

namespace sarvonite {

std::string ExtractFilePath(const std::string& AFileName) {
    auto position = AFileName.find_last_of(PathDelim);
    return position == std::string::npos ? std::string() : AFileName.substr(0, position + 1);
}

}  // namespace sarvonite
