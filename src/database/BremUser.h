#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "database/BremDBUtility.h"
#include "database/IBX.h"

namespace sarvonite {

// The user directory: the connection to the central user database, the current user and
// that user's software parameters. It only reads.
class TBremUser {
public:
    TBremUser();

    int32_t CodiceUtente() const { return FCodiceUtente; }
    const std::string& NomeUtente() const { return FNomeUtente; }
    const std::string& DittaUtente() const { return FDittaUtente; }
    TIBDatabase& DBUser() { return *FDBUser; }

    void ConnettiDB(PDBConnectionInfo DBConnectionInfo);
    // Makes the user of that code current; raises "Utente %d non trovato" when there is none.
    void SetCodiceUtente(int32_t Valore);
    // The parameter of the current user and company; empty when there is none.
    std::string GetParamSoftDes(const std::string& Nome);

private:
    int32_t FCodiceUtente = 0;
    std::string FNomeUtente;
    std::string FDittaUtente;
    std::unique_ptr<TIBDatabase> FDBUser;
};

}  // namespace sarvonite
