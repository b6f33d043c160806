/*
 * Keeps the current user, loaded from the user database, and looks up parameters for that user.
 * ConnettiDB comes first, then SetCodiceUtente, whose code and company GetParamSoftDes uses as its
 * key; both queries run through RunReadQuery.
 */
#include "database/BremUser.h"

namespace sarvonite {

TBremUser::TBremUser() : FDBUser(std::make_unique<TIBDatabase>()) {}

void TBremUser::ConnettiDB(PDBConnectionInfo DBConnectionInfo) { ConnectDatabase(*FDBUser, *DBConnectionInfo); }

void TBremUser::SetCodiceUtente(int32_t Valore) {
    RunReadQuery(
        *FDBUser, {"SELECT CODICE, NOMEUTENTE, DITTA FROM UTENTI WHERE CODICE = :CODICE"},
        [&](TIBSQL& AQuery) { AQuery.ParamByName("CODICE").SetAsInteger(Valore); },
        [&](TIBSQL& AQuery) {
            if (AQuery.RecordCount() == 0) throw Exception("Utente " + std::to_string(Valore) + " non trovato");
            // Read into locals first, so that a field that fails to read leaves the previous user
            // whole.
            int32_t codice = AQuery.FieldByName("CODICE").AsInteger();
            std::string nome = AQuery.FieldByName("NOMEUTENTE").AsString();
            std::string ditta = AQuery.FieldByName("DITTA").AsString();
            FCodiceUtente = codice;
            FNomeUtente = nome;
            FDittaUtente = ditta;
        });
}

std::string TBremUser::GetParamSoftDes(const std::string& Nome) {
    std::string valore;
    RunReadQuery(
        *FDBUser,
        {"SELECT VALORE FROM TABSOFTDES", "WHERE UTENTE = :UTENTE AND INTESTAZIONE = :INTESTAZIONE",
         "  AND PARAMETRO = :PARAMETRO"},
        [&](TIBSQL& AQuery) {
            // Before a successful SetCodiceUtente the key is user 0 with an empty company.
            AQuery.ParamByName("UTENTE").SetAsInteger(FCodiceUtente);
            AQuery.ParamByName("INTESTAZIONE").SetAsString(FDittaUtente);
            AQuery.ParamByName("PARAMETRO").SetAsString(Nome);
        },
        [&](TIBSQL& AQuery) {
            // Takes the first row; a NULL value gives an empty text, just as a missing row does.
            if (AQuery.RecordCount() > 0) valore = AQuery.FieldByName("VALORE").AsString();
        });
    return valore;
}

}  // namespace sarvonite
