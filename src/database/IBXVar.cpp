// TIBXSQLVAR: a column of the current row read as an integer, a text or a date-time, or a
// parameter's value as the caller set it.

#include <cmath>
#include <cstring>

#include "database/IBXConvert.h"
#include "database/IBXPrivate.h"
#include "platform/Text.h"

namespace sarvonite {

using namespace ibx;

namespace {

// Copies the bytes instead of casting the pointer: a char buffer need not be aligned for T, and
// memcpy avoids both misaligned and aliased access. T must be trivially copyable, and the buffer
// must hold at least sizeof(T) bytes.
template <typename T>
T Read(const char* AData) {
    T value;
    std::memcpy(&value, AData, sizeof value);
    return value;
}

std::string TimestampText(const ISC_TIMESTAMP& AValue) {
    return TimestampToString(AValue.timestamp_date, AValue.timestamp_time);
}

constexpr int CharacterSetUtf8 = 4;

// A CHAR column with its pad blanks. In UTF-8 the client pads to four bytes a character;
// the column holds sqllen / 4 characters, so the blanks past them are the client's, not data.
std::string FixedText(const char* AData, const XSQLVAR& AVar) {
    std::string text(AData, static_cast<size_t>(AVar.sqllen));
    // The low byte is the character set; the mask drops the collation kept above it. Other sets
    // keep all sqllen bytes.
    if ((AVar.sqlsubtype & 0xFF) != CharacterSetUtf8) return text;
    size_t characters = static_cast<size_t>(AVar.sqllen) / 4;
    size_t end = 0;
    // Each pass takes a lead byte and its continuation bytes (10xxxxxx), so a character is never
    // cut. With sqllen 20 the column holds 5 characters: "caffè" takes 6 bytes, and the 14 blanks
    // after it are dropped.
    while (end < text.size() && characters > 0) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        --characters;
    }
    text.resize(end);
    return text;
}

// A parameter's value, as the caller set it.
std::string ParamAsString(const VarState& AState) {
    switch (AState.kind) {
        case VarState::Kind::Integer: return std::to_string(AState.integer);
        case VarState::Kind::Text: return AState.text;
        case VarState::Kind::DateTime: return TimestampText(AState.timestamp);
        case VarState::Kind::Null: break;
    }
    // A null parameter reads like an empty text; IsNull tells them apart.
    return "";
}

}  // namespace

namespace ibx {

namespace {

bool OfNoCharacterSet(int ACharacterSet) {
    constexpr int None = 0, Octets = 1;
    const int set = ACharacterSet & 0xFF;
    return set == None || set == Octets;
}

}  // namespace

// Text of a column without a character set, or of raw octets, is taken to be in the system code
// page; other text passes unchanged. ToColumn must keep the same test, or a value written and read
// back would change.
std::string FromColumn(const std::string& AText, int ACharacterSet) {
    return OfNoCharacterSet(ACharacterSet) ? FromSystemCodePage(AText) : AText;
}

std::string ToColumn(const std::string& AUtf8, int ACharacterSet) {
    return OfNoCharacterSet(ACharacterSet) ? ToSystemCodePage(AUtf8) : AUtf8;
}

}  // namespace ibx

TIBXSQLVAR::TIBXSQLVAR(TIBSQL& AOwner, std::string AName)
    : FOwner(AOwner), FName(std::move(AName)), FState(std::make_unique<VarState>()) {}

TIBXSQLVAR::~TIBXSQLVAR() = default;

// Without a bound column (var is null) this is a parameter, and its kind decides. For a column,
// the low bit of sqltype says it can be null; the indicator counts only when that bit is set.
bool TIBXSQLVAR::IsNull() const {
    if (!FState->var) return FState->kind == VarState::Kind::Null;
    return (FState->var->sqltype & 1) && FState->indicator == NullIndicator;
}

// Null gives 0, so a caller that must tell it from a stored zero asks IsNull first. Texts, blobs
// included, go through AsString and ParseInteger.
int32_t TIBXSQLVAR::AsInteger() const {
    if (!FState->var) {
        if (FState->kind == VarState::Kind::Null) return 0;
        if (FState->kind == VarState::Kind::Integer) return FState->integer;
        return ParseInteger(AsString());
    }
    if (IsNull()) return 0;
    const XSQLVAR& var = *FState->var;
    const char* data = FState->buffer.data();
    int64_t value;
    // Clears the nullable bit, so that a nullable column matches the same case as one that is not.
    switch (var.sqltype & ~1) {
        case SQL_SHORT: value = Read<ISC_SHORT>(data); break;
        case SQL_LONG: value = Read<ISC_LONG>(data); break;
        case SQL_INT64: value = Read<ISC_INT64>(data); break;
        case SQL_BOOLEAN: return Read<FB_BOOLEAN>(data) ? 1 : 0;
        case SQL_FLOAT: return Fit(RoundedReal(Read<float>(data)));
        case SQL_DOUBLE: return Fit(RoundedReal(Read<double>(data)));
        case SQL_TEXT:
        case SQL_VARYING:
        case SQL_BLOB: return ParseInteger(AsString());
        default: throw EIBError("Field \"" + FName + "\" cannot be read as an integer");
    }
    // The stored integer is the value times a power of ten. Division truncates toward zero: 1299
    // with scale -2 becomes 129, then 12. Floating columns are rounded instead, so 12.99 there
    // gives 13.
    for (int i = var.sqlscale; i < 0; ++i) value /= 10;
    return Fit(value);
}

int32_t TIBXSQLVAR::Fit(int64_t AValue) const {
    // A wider value cut to 32 bits would name another row or user: refuse it.
    if (AValue < INT32_MIN || AValue > INT32_MAX) {
        throw EIBError("Field \"" + FName + "\" holds " + std::to_string(AValue) + ", beyond a 32-bit integer");
    }
    return static_cast<int32_t>(AValue);
}

// Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3. The 9.0e18 bound stays below the
// 64-bit limit of about 9.22e18, so llround cannot overflow; NaN and infinities are refused too.
// Fit then narrows the result to 32 bits.
int64_t TIBXSQLVAR::RoundedReal(double AValue) const {
    if (!std::isfinite(AValue) || std::fabs(AValue) > 9.0e18) {
        throw EIBError("Field \"" + FName + "\" holds " + std::to_string(AValue) + ", beyond a 32-bit integer");
    }
    return std::llround(AValue);
}

std::string TIBXSQLVAR::AsString() const {
    if (!FState->var) return ParamAsString(*FState);
    if (IsNull()) return "";
    const XSQLVAR& var = *FState->var;
    const char* data = FState->buffer.data();
    switch (var.sqltype & ~1) {
        case SQL_TEXT: return FromColumn(FixedText(data, var), var.sqlsubtype);
        // A varying text starts with its length as a 16-bit integer; the characters follow it,
        // without padding.
        case SQL_VARYING:
            return FromColumn(std::string(data + sizeof(ISC_USHORT), Read<ISC_USHORT>(data)), var.sqlsubtype);
        case SQL_SHORT: return ScaledToString(Read<ISC_SHORT>(data), var.sqlscale);
        case SQL_LONG: return ScaledToString(Read<ISC_LONG>(data), var.sqlscale);
        case SQL_INT64: return ScaledToString(Read<ISC_INT64>(data), var.sqlscale);
        // std::to_string writes six decimals whatever the value: 1.5 gives "1.500000".
        case SQL_FLOAT: return std::to_string(Read<float>(data));
        case SQL_DOUBLE: return std::to_string(Read<double>(data));
        case SQL_BOOLEAN: return Read<FB_BOOLEAN>(data) ? "True" : "False";
        case SQL_TIMESTAMP: return TimestampText(Read<ISC_TIMESTAMP>(data));
        // Relies on TimestampToString giving ten characters of date and one separator before the
        // time: the date is cut at 10, and the time below starts at 11.
        case SQL_TYPE_DATE: return TimestampToString(Read<ISC_DATE>(data), 0).substr(0, 10);
        // A time alone is read on the day TDateTime counts from.
        case SQL_TYPE_TIME: return TimestampToString(DelphiEpoch, Read<ISC_TIME>(data)).substr(11);
        // The row buffer holds only the blob's identifier; the contents are fetched through the
        // owner at this call, so the owner is checked first.
        case SQL_BLOB:
            CheckReady(FOwner);
            // A text blob's character set is in its scale.
            if (var.sqlsubtype == isc_blob_text) return FromColumn(ReadBlob(FOwner, Read<ISC_QUAD>(data)), var.sqlscale);
            // Other blobs are bytes, not text: converting them would alter the data.
            return ReadBlob(FOwner, Read<ISC_QUAD>(data));
        default: throw EIBError("Field \"" + FName + "\" cannot be read as a text");
    }
}

// Null gives 0, which is also a valid TDateTime, so IsNull has to be asked where the difference
// matters. Texts are not parsed: a text or integer parameter throws, as does a column of any type
// but timestamp, date or time.
TDateTime TIBXSQLVAR::AsDateTime() const {
    if (!FState->var) {
        if (FState->kind == VarState::Kind::DateTime)
            return FromTimestamp(FState->timestamp.timestamp_date, FState->timestamp.timestamp_time);
        if (FState->kind == VarState::Kind::Null) return 0;
        throw EIBError("Parameter \"" + FName + "\" does not hold a date and time");
    }
    if (IsNull()) return 0;
    const char* data = FState->buffer.data();
    switch (FState->var->sqltype & ~1) {
        case SQL_TIMESTAMP: {
            const auto value = Read<ISC_TIMESTAMP>(data);
            return FromTimestamp(value.timestamp_date, value.timestamp_time);
        }
        case SQL_TYPE_DATE: return FromTimestamp(Read<ISC_DATE>(data), 0);
        case SQL_TYPE_TIME: return FromTimestamp(DelphiEpoch, Read<ISC_TIME>(data));
        default: throw EIBError("Field \"" + FName + "\" cannot be read as a date and time");
    }
}

// The setters and Clear change only the parameter's state. Once a column is bound, the readers
// look at its buffer and ignore what was set here.
void TIBXSQLVAR::SetAsInteger(int32_t AValue) {
    FState->kind = VarState::Kind::Integer;
    FState->integer = AValue;
}

void TIBXSQLVAR::SetAsString(const std::string& AValue) {
    FState->kind = VarState::Kind::Text;
    FState->text = AValue;
}

// Converts at once to the database's date and time pair, so later reads give the value at that
// precision.
void TIBXSQLVAR::SetAsDateTime(TDateTime AValue) {
    const Timestamp value = ToTimestamp(AValue);
    FState->kind = VarState::Kind::DateTime;
    FState->timestamp = {value.date, value.time};
}

// The old value stays in its field, but no reader uses it while the kind is Null.
void TIBXSQLVAR::Clear() { FState->kind = VarState::Kind::Null; }

}  // namespace sarvonite
