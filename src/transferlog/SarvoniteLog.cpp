#include "transferlog/SarvoniteLog.h"

#include <array>

namespace sarvonite {

namespace {

// Indexed by the member's ordinal.
const std::array<const char*, 3> TipoInvioTexts = {"", "ALBUM", "SLAVE"};

}  // namespace

TTipoInvio TSarvoniteLogData::CastTipoInvio(const std::string& AValue) {
    for (size_t i = TipoInvioTexts.size(); i-- > 0;) {
        if (AValue == TipoInvioTexts[i]) return static_cast<TTipoInvio>(i);
    }
    return TTipoInvio::tiNessuno;
}

std::string TSarvoniteLogData::CastTipoInvio(TTipoInvio AValue) {
    return TipoInvioTexts.at(static_cast<size_t>(AValue));
}

}  // namespace sarvonite
