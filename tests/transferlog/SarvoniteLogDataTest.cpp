/*
 * Checks how a log record's send kind converts to and from text, what a new record holds, and
 * which transfer times count as transferred.
 */
#include <gtest/gtest.h>

#include "transferlog/SarvoniteLog.h"

namespace sarvonite {
namespace {

// Matching is by whole text, case and blanks included; whatever fails to match, such as "SLAVE "
// with its trailing blank, gives tiNessuno instead of an error.
TEST(TSarvoniteLogData, CastsTextsToKindsExactly) {
    const std::pair<std::string, TTipoInvio> cases[] = {
        {"ALBUM", TTipoInvio::tiAlbum},    {"SLAVE", TTipoInvio::tiSlave},   {"", TTipoInvio::tiNessuno},
        {"album", TTipoInvio::tiNessuno},  {"Album", TTipoInvio::tiNessuno}, {" ALBUM", TTipoInvio::tiNessuno},
        {"SLAVE ", TTipoInvio::tiNessuno}, {"FOTO", TTipoInvio::tiNessuno},  {"ALBUMSLAVE", TTipoInvio::tiNessuno},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(TSarvoniteLogData::CastTipoInvio(text), kind) << text;
}

TEST(TSarvoniteLogData, CastsKindsToTextsAndBack) {
    const std::pair<TTipoInvio, std::string> cases[] = {
        {TTipoInvio::tiNessuno, ""}, {TTipoInvio::tiAlbum, "ALBUM"}, {TTipoInvio::tiSlave, "SLAVE"}};
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(TSarvoniteLogData::CastTipoInvio(kind), text);
        // A new record for each kind, so a value left from the previous pass cannot satisfy the
        // checks.
        TSarvoniteLogData data;
        data.SetTipoInvio(kind);
        EXPECT_EQ(data.TipoInvio(), text);
        EXPECT_EQ(data.GetTipoInvio(), kind);
    }
}

TEST(TSarvoniteLogData, StartsEmptyAndNotTransferred) {
    TSarvoniteLogData data;
    EXPECT_EQ(data.Id(), 0);
    EXPECT_EQ(data.IdItemPhoto(), 0);
    EXPECT_EQ(data.DataOraAcq(), 0);
    EXPECT_EQ(data.TipoInvio(), "");
    EXPECT_EQ(data.GetTipoInvio(), TTipoInvio::tiNessuno);
    EXPECT_EQ(data.IdAlbum(), 0);
    EXPECT_EQ(data.CertificatoSlave(), "");
    EXPECT_EQ(data.DataOraTransf(), 0);
    EXPECT_EQ(data.IdPrism(), 0);
    EXPECT_EQ(data.Note(), "");
    EXPECT_FALSE(data.IsTransferred());
}

TEST(TSarvoniteLogData, AnyNonZeroTransferTimeIsTransferred) {
    // TDateTime counts days, so 1.0 / 86400 is one second past the zero date and negatives lie
    // before it; a "greater than zero" test would miss those, as only exact 0 means not
    // transferred.
    for (TDateTime when : {46000.5, 1.0 / 86400, -1.25, -700000.0}) {
        TSarvoniteLogData data;
        data.SetDataOraTransf(when);
        EXPECT_TRUE(data.IsTransferred()) << when;
    }
}

}  // namespace
}  // namespace sarvonite
