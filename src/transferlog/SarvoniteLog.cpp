/*
 * Maps transfer-log records to rows of SARVONITELOG and back through three prepared statements.
 * Saving binds a record's values to the parameters of one upsert; loading executes a select,
 * copies the current row into a record and closes the statement for its next use. The two
 * directions agree on empty values: what DataToParams writes as NULL for a date, FieldsToData
 * reads back as 0. Database and transaction have to be set before the first operation, because the
 * statements take them when they are made.
 */
#include "transferlog/SarvoniteLog.h"

#include <array>

#include "database/BremDBUtility.h"

namespace sarvonite {

namespace {

// Indexed by the member's ordinal.
const std::array<const char*, 3> TipoInvioTexts = {"", "ALBUM", "SLAVE"};

}  // namespace

// Looks the text up in the table and turns its position into the member, so "SLAVE" at index 2
// gives tiSlave. The table and the enum have to keep the same order.
TTipoInvio TSarvoniteLogData::CastTipoInvio(const std::string& AValue) {
    // The test comes before the decrement, so the unsigned index runs 2, 1, 0 and ends without
    // being used after it wraps.
    for (size_t i = TipoInvioTexts.size(); i-- > 0;) {
        if (AValue == TipoInvioTexts[i]) return static_cast<TTipoInvio>(i);
    }
    return TTipoInvio::tiNessuno;
}

std::string TSarvoniteLogData::CastTipoInvio(TTipoInvio AValue) {
    // The checked access throws std::out_of_range for a value outside the table instead of reading
    // past it.
    return TipoInvioTexts.at(static_cast<size_t>(AValue));
}

// The lines are plain literals: the poll that finds its statement made builds no texts.
TIBSQL& TSarvoniteLogAccess::MakeStatement(std::unique_ptr<TIBSQL>& AField, std::initializer_list<const char*> ALines) {
    if (!AField) {
        // Held in a local until it is fully set up: if a setter throws, the field stays empty and
        // the next call starts over.
        auto statement = std::make_unique<TIBSQL>();
        // Set before the text, so that the :NAME markers are recognized as parameters when the
        // text arrives.
        statement->SetParamCheck(true);
        statement->SetDatabase(FDatabase);
        statement->SetTransaction(FTransaction);
        statement->SetSQL(std::vector<std::string>(ALines.begin(), ALines.end()));
        AField = std::move(statement);
    }
    return *AField;
}

TIBSQL& TSarvoniteLogAccess::GetSQLSelect1() {
    return MakeStatement(FSQLSelect1, {"SELECT * FROM SARVONITELOG WHERE ID=:ID"});
}

// A row counts as pending while DATAORATRANSF is NULL. That is why a record without a transfer
// time has to be saved with NULL and not with a zero date, which this query would pass over.
TIBSQL& TSarvoniteLogAccess::GetSQLSelect2() {
    return MakeStatement(FSQLSelect2, {"SELECT", "  *", "FROM", "  SARVONITELOG", "WHERE", "  DATAORATRANSF IS NULL",
                                       "  AND", "  TIPOINVIO=:TIPOINVIO", "ORDER BY", "  ID"});
}

// Without a MATCHING clause Firebird looks for the existing row by primary key. The statement
// names nine columns, and on a match it overwrites the stored values with those of the record, so
// a partly filled record would blank the rest.
TIBSQL& TSarvoniteLogAccess::GetSQLUpdateOrInsert() {
    return MakeStatement(FSQLUpdateOrInsert,
                         {"UPDATE OR INSERT INTO SARVONITELOG(", "  ID,", "  IDITEMPHOTO,", "  DATAORAACQ,",
                          "  TIPOINVIO,", "  IDALBUM,", "  CERTIFICATOSLAVE,", "  DATAORATRANSF,", "  NOTE,",
                          "  IDPRISM", ")", "VALUES(", "  :ID,", "  :IDITEMPHOTO,", "  :DATAORAACQ,", "  :TIPOINVIO,",
                          "  :IDALBUM,", "  :CERTIFICATOSLAVE,", "  :DATAORATRANSF,", "  :NOTE,", "  :IDPRISM", ")"});
}

namespace {

// The statement is kept between saves, so an empty value needs an explicit Clear; otherwise the
// parameter could still hold the number of the record saved before. The two functions below do the
// same for text and dates.
void SetIntegerOrNull(TIBXSQLVAR& AParam, int32_t AValue) {
    if (AValue == 0) AParam.Clear();
    else AParam.SetAsInteger(AValue);
}

void SetTextOrNull(TIBXSQLVAR& AParam, const std::string& AValue) {
    if (AValue.empty()) AParam.Clear();
    else AParam.SetAsString(AValue);
}

void SetDateTimeOrNull(TIBXSQLVAR& AParam, TDateTime AValue) {
    if (AValue == 0) AParam.Clear();
    else AParam.SetAsDateTime(AValue);
}

}  // namespace

// Binds each parameter of the upsert on each call, so nothing is left over from an earlier record.
// ID alone is bound without the NULL rule: Save has given the record a number by then.
void TSarvoniteLogAccess::DataToParams(const TSarvoniteLogData& AData, TIBSQL& ASQL) {
    ASQL.ParamByName("ID").SetAsInteger(AData.Id());
    SetIntegerOrNull(ASQL.ParamByName("IDITEMPHOTO"), AData.IdItemPhoto());
    SetDateTimeOrNull(ASQL.ParamByName("DATAORAACQ"), AData.DataOraAcq());
    SetTextOrNull(ASQL.ParamByName("TIPOINVIO"), AData.TipoInvio());
    SetIntegerOrNull(ASQL.ParamByName("IDALBUM"), AData.IdAlbum());
    SetTextOrNull(ASQL.ParamByName("CERTIFICATOSLAVE"), AData.CertificatoSlave());
    SetDateTimeOrNull(ASQL.ParamByName("DATAORATRANSF"), AData.DataOraTransf());
    SetTextOrNull(ASQL.ParamByName("NOTE"), AData.Note());
    SetIntegerOrNull(ASQL.ParamByName("IDPRISM"), AData.IdPrism());
}

// Reads the row on which the statement stands and does not move it. The two dates are tested for
// NULL first, so a missing one becomes 0, the value that IsTransferred takes for "not yet".
void TSarvoniteLogAccess::FieldsToData(TIBSQL& ASQL, TSarvoniteLogData& AData) {
    AData.SetId(ASQL.FieldByName("ID").AsInteger());
    AData.SetIdItemPhoto(ASQL.FieldByName("IDITEMPHOTO").AsInteger());
    TIBXSQLVAR& acquired = ASQL.FieldByName("DATAORAACQ");
    AData.SetDataOraAcq(acquired.IsNull() ? 0 : acquired.AsDateTime());
    AData.SetTipoInvio(ASQL.FieldByName("TIPOINVIO").AsString());
    AData.SetIdAlbum(ASQL.FieldByName("IDALBUM").AsInteger());
    AData.SetCertificatoSlave(ASQL.FieldByName("CERTIFICATOSLAVE").AsString());
    TIBXSQLVAR& transferred = ASQL.FieldByName("DATAORATRANSF");
    AData.SetDataOraTransf(transferred.IsNull() ? 0 : transferred.AsDateTime());
    AData.SetNote(ASQL.FieldByName("NOTE").AsString());
    AData.SetIdPrism(ASQL.FieldByName("IDPRISM").AsInteger());
}

int32_t TSarvoniteLogAccess::GetNewId() { return GetGeneratorValue("IDSARVONITELOGCOUNTER", *FDatabase, 1); }

// The new number is put into AData before the statement runs. If the execution fails, the record
// keeps it, and a second Save uses the same number instead of drawing another.
void TSarvoniteLogAccess::Save(TSarvoniteLogData& AData) {
    if (AData.Id() == 0) AData.SetId(GetNewId());
    TIBSQL& statement = GetSQLUpdateOrInsert();
    DataToParams(AData, statement);
    statement.ExecQuery();
}

bool TSarvoniteLogAccess::Load(int32_t AId, TSarvoniteLogData& ATo) {
    TIBSQL& statement = GetSQLSelect1();
    statement.ParamByName("ID").SetAsInteger(AId);
    statement.ExecQuery();
    // Read before any Next: the count serves only to tell whether the execution found a first row.
    bool found = statement.RecordCount() > 0;
    if (found) {
        // Filled into a copy first, so that a failed read leaves ATo as it was.
        TSarvoniteLogData data;
        FieldsToData(statement, data);
        ATo = data;
    }
    // The kept statement has to be closed before a later call can bind and execute it again.
    statement.Close();
    return found;
}

bool TSarvoniteLogAccess::LoadDaTrasferire(TTipoInvio ATipoInvio, TSarvoniteLogList& ATo) {
    TIBSQL& statement = GetSQLSelect2();
    statement.ParamByName("TIPOINVIO").SetAsString(TSarvoniteLogData::CastTipoInvio(ATipoInvio));
    statement.ExecQuery();
    bool found = statement.RecordCount() > 0;
    // Executing the query already stands on the first row, so each pass reads first and advances
    // afterwards. Each row gets a record of its own, whose ownership moves into the list.
    while (!statement.Eof()) {
        auto data = std::make_unique<TSarvoniteLogData>();
        FieldsToData(statement, *data);
        ATo.push_back(std::move(data));
        statement.Next();
    }
    statement.Close();
    return found;
}

}  // namespace sarvonite
