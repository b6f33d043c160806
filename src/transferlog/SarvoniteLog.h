#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "database/IBX.h"
#include "platform/Types.h"

namespace sarvonite {

// Kind of sending of a transfer-log row, stored as text in TIPOINVIO.
enum class TTipoInvio { tiNessuno, tiAlbum, tiSlave };

// One row of SARVONITELOG. 0 and the empty text mean "no value" and are stored as NULL.
class TSarvoniteLogData {
public:
    int32_t Id() const { return FId; }
    void SetId(int32_t AValue) { FId = AValue; }
    int32_t IdItemPhoto() const { return FIdItemPhoto; }
    void SetIdItemPhoto(int32_t AValue) { FIdItemPhoto = AValue; }
    TDateTime DataOraAcq() const { return FDataOraAcq; }
    void SetDataOraAcq(TDateTime AValue) { FDataOraAcq = AValue; }
    const std::string& TipoInvio() const { return FTipoInvio; }
    void SetTipoInvio(const std::string& AValue) { FTipoInvio = AValue; }
    int32_t IdAlbum() const { return FIdAlbum; }
    void SetIdAlbum(int32_t AValue) { FIdAlbum = AValue; }
    const std::string& CertificatoSlave() const { return FCertificatoSlave; }
    void SetCertificatoSlave(const std::string& AValue) { FCertificatoSlave = AValue; }
    TDateTime DataOraTransf() const { return FDataOraTransf; }
    void SetDataOraTransf(TDateTime AValue) { FDataOraTransf = AValue; }
    int32_t IdPrism() const { return FIdPrism; }
    void SetIdPrism(int32_t AValue) { FIdPrism = AValue; }
    const std::string& Note() const { return FNote; }
    void SetNote(const std::string& AValue) { FNote = AValue; }

    TTipoInvio GetTipoInvio() const { return CastTipoInvio(FTipoInvio); }
    void SetTipoInvio(TTipoInvio AValue) { FTipoInvio = CastTipoInvio(AValue); }
    bool IsTransferred() const { return FDataOraTransf != 0; }

    // Exact, case-sensitive match; any other text is tiNessuno.
    static TTipoInvio CastTipoInvio(const std::string& AValue);
    static std::string CastTipoInvio(TTipoInvio AValue);

private:
    int32_t FId = 0;
    int32_t FIdItemPhoto = 0;
    TDateTime FDataOraAcq = 0;
    std::string FTipoInvio;
    int32_t FIdAlbum = 0;
    std::string FCertificatoSlave;
    TDateTime FDataOraTransf = 0;
    int32_t FIdPrism = 0;
    std::string FNote;
};

// Rows travel in a list that owns them.
using TSarvoniteLogList = std::vector<std::unique_ptr<TSarvoniteLogData>>;

// Reads and writes SARVONITELOG of one archive. Every operation runs in the transaction it is
// given, which the caller starts and ends. Each statement is made at its first use, with the
// database and transaction of that moment, and kept: later calls only bind and execute.
class TSarvoniteLogAccess {
public:
    TIBDatabase* Database() const { return FDatabase; }
    void SetDatabase(TIBDatabase* AValue) { FDatabase = AValue; }
    TIBTransaction* Transaction() const { return FTransaction; }
    void SetTransaction(TIBTransaction* AValue) { FTransaction = AValue; }

    // Inserts the row, or replaces the row of the same ID; a record without Id gets a new number first.
    void Save(TSarvoniteLogData& AData);
    // False, and ATo untouched, when no row has that number.
    bool Load(int32_t AId, TSarvoniteLogData& ATo);
    // Appends the pending rows of a kind in ascending ID; false, list unchanged, when there is none.
    bool LoadDaTrasferire(TTipoInvio ATipoInvio, TSarvoniteLogList& ATo);

private:
    TIBSQL& GetSQLSelect1();
    TIBSQL& GetSQLSelect2();
    TIBSQL& GetSQLUpdateOrInsert();
    TIBSQL& MakeStatement(std::unique_ptr<TIBSQL>& AField, std::initializer_list<const char*> ALines);
    void DataToParams(const TSarvoniteLogData& AData, TIBSQL& ASQL);
    static void FieldsToData(TIBSQL& ASQL, TSarvoniteLogData& AData);
    int32_t GetNewId();

    TIBDatabase* FDatabase = nullptr;
    TIBTransaction* FTransaction = nullptr;
    std::unique_ptr<TIBSQL> FSQLSelect1;
    std::unique_ptr<TIBSQL> FSQLSelect2;
    std::unique_ptr<TIBSQL> FSQLUpdateOrInsert;
};

}  // namespace sarvonite
