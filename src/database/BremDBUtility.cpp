/*
 * Works out the name under which a Firebird database is opened, connects to it with the
 * process-wide user, password and timeout, and runs small pieces of work in transactions of their
 * own. A file name goes through InfoOfFile, which adds the overrides, and GetIBFileName, which
 * picks the form of the name; ConnectDatabase opens the result. ThroughServer follows the same
 * path without connecting and lets ServerOf read the server back out of the name. The transaction
 * helpers need a database that is already connected.
 */
#include "database/BremDBUtility.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/Files.h"
#include "platform/Finally.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace sarvonite {

namespace {

// Database names follow the rules of the server's platform, whatever this one's:
// "\" separates folders and ":" ends a drive; "/" is an ordinary character.
constexpr char Delim = '\\';
// Used as a set of characters: the cut falls after the last "\" or ":", so "C:a.fdb" splits into
// "C:" and "a.fdb".
const char* const DelimOrDrive = "\\:";

// Gives "C:" for "C:\dati\a.fdb", "\\srv\dati" for "\\srv\dati\a.fdb" and an empty text for a path
// with neither form. The result has no closing "\".
std::string DrivePart(const std::string& APath) {
    if (APath.size() >= 2 && APath[1] == ':') return APath.substr(0, 2);
    if (!APath.starts_with("\\\\")) return "";
    size_t host = APath.find(Delim, 2);
    if (host != std::string::npos) {
        size_t share = APath.find(Delim, host + 1);
        if (share != std::string::npos) return APath.substr(0, share);
    }
    std::string result = APath;
    // Reached when no "\" follows the share. "\\srv\dati" stays whole and "\\srv\" loses its last
    // "\", while the size test leaves a bare "\\" as it is.
    if (result.size() > 2 && result.back() == Delim) result.pop_back();
    return result;
}

std::string FolderPart(const std::string& APath) {
    size_t last = APath.find_last_of(DelimOrDrive);
    return last == std::string::npos ? "" : APath.substr(0, last + 1);
}

std::string FileNamePart(const std::string& APath) {
    size_t last = APath.find_last_of(DelimOrDrive);
    return last == std::string::npos ? APath : APath.substr(last + 1);
}

bool IsUNCPath(const std::string& APath) {
    if (APath.size() < 3 || !APath.starts_with("\\\\")) return false;
    // Unsigned, so that a byte above 127 passes the comparison with 32 instead of counting as
    // negative.
    unsigned char third = static_cast<unsigned char>(APath[2]);
    if (third == '?') return APath.starts_with("\\\\?\\UNC\\");
    return third >= 32 && third != '"' && third != '<' && third != '>' && third != '|';
}

// An empty text also gains a "\", so the result is at least one character long.
std::string WithDelimiter(const std::string& AText) {
    if (!AText.empty() && AText.back() == Delim) return AText;
    return AText + Delim;
}

struct Segment {
    std::string text;
    size_t end;  // position of the "\" that closes it
};

// Text after the last "\" is dropped, and a leading "\" yields an empty first segment:
// "\data\old\" gives "", "data" and "old", closed at 0, 5 and 9.
std::vector<Segment> Segments(const std::string& AFolder) {
    std::vector<Segment> result;
    size_t start = 0;
    for (size_t end = AFolder.find(Delim); end != std::string::npos; end = AFolder.find(Delim, start)) {
        result.push_back({AFolder.substr(start, end - start), end});
        start = end + 1;
    }
    return result;
}

std::string FolderWithoutDrive(const std::string& APath) {
    std::string folder = FolderPart(APath);
    // The drive part can be longer than the folder: "\\srv\dati" has the folder "\\srv\" (6
    // characters) and is itself the drive part (10). Without the min, substr would throw
    // out_of_range.
    return folder.substr(std::min(folder.size(), DrivePart(APath).size()));
}

// ADest relative to ABase: "..\" for each base folder left over, then what is left of the
// destination's folders and its file name.
std::string RelativePath(const std::string& ABase, const std::string& ADest) {
    // No chain of "..\" leads from one drive or share to another, so the destination comes back
    // whole.
    if (!SameText(DrivePart(ABase), DrivePart(ADest))) return ADest;
    std::string destFolder = FolderWithoutDrive(ADest);
    std::vector<Segment> base = Segments(FolderWithoutDrive(ABase));
    std::vector<Segment> dest = Segments(destFolder);
    // From "C:\a\b\" to "C:\a\c\x.fdb" the segments "" and "a" match, so same is 2: one "..\" for
    // "b", then "c\", then the file name, giving "..\c\x.fdb".
    size_t same = 0;
    while (same < base.size() && same < dest.size() && SameText(base[same].text, dest[same].text)) ++same;
    std::string result;
    for (size_t i = same; i < base.size(); ++i) result += "..\\";
    if (same < dest.size()) {
        // An empty segment stands for the root "\"; adding it would make the relative result start
        // with "\".
        if (!dest[same].text.empty()) result += dest[same].text + Delim;
        result += destFolder.substr(dest[same].end + 1);
    }
    return result + FileNamePart(ADest);
}

// A variable set to an empty text counts as not set and gives the default.
std::string FromEnvironment(const char* AName, const char* ADefault) {
    const char* value = std::getenv(AName);
    return value && *value ? value : ADefault;
}

// The same test as in FromEnvironment, so that Credentials reports the source that was really
// used.
bool InEnvironment(const char* AName) {
    const char* value = std::getenv(AName);
    return value && *value;
}

// The client's "Your user name and password are not defined" (isc_login).
constexpr int64_t LoginRefused = 335544472;

// Who was tried and where the credentials came from, for a refused login; never the password.
std::string Credentials() {
    return "Utente " + DBUserName() + (InEnvironment("ISC_USER") ? " da ISC_USER" : " predefinito") +
           (InEnvironment("ISC_PASSWORD") ? ", password da ISC_PASSWORD" : ", ISC_PASSWORD non impostata");
}

// The client's "connection rejected by remote interface" (isc_connect_reject): what a server of
// 3.0 or later answers a 2.5 client that it does not let in.
constexpr int64_t ConnectionRejected = 335544421;

// Why a server may reject this client, when the client is older than 3.0; empty otherwise.
std::string OldClientHint() {
    const TClientLibrary& client = ClientLibrary();
    // A major version of 0 or less means the client did not tell its version, so nothing is
    // claimed about its age.
    if (client.MajorVersion <= 0 || client.MajorVersion >= 3) return "";
    return "\r\nIl client Firebird " + client.Version +
           " è anteriore alla 3.0: un server 3.0 o successivo lo accetta solo se il suo firebird.conf ammette "
           "l'autenticazione Legacy_Auth e non obbliga alla cifratura (WireCrypt); altrimenti serve un client 3.0 o "
           "successivo";
}

}  // namespace

// A key that is absent overwrites its field with "", which GetIBFileName takes as not given;
// values held before the call do not survive.
void TDBConnectionInfo::LoadFromIniFile(const std::string& AFileName, const std::string& Section) {
    TIniFile ini(AFileName);
    NomeServer = ini.ReadString(Section, "Nome Server", "");
    PercorsoDatabase = ini.ReadString(Section, "PercorsoDatabase", "");
    LetteraDiscoServer = ini.ReadString(Section, "Lettera Disco Server", "");
    Alias = ini.ReadString(Section, "Alias", "");
}

// The first form that fits wins: server with alias, server with drive and path, then a name
// without a server. An alias has no effect unless a server is named.
std::string TDBConnectionInfo::GetIBFileName() const {
    if (!NomeServer.empty()) {
        if (!Alias.empty()) return NomeServer + ":" + Alias;
        std::string drive;
        if (!LetteraDiscoServer.empty()) drive = LetteraDiscoServer + ":";
        else if (!PercorsoDatabase.empty()) drive = DrivePart(PercorsoDatabase);
        else throw Exception(
                "Riferimenti file .ini incompleti (specificare \"Lettera Disco Server\" o \"PercorsoDatabase\")");
        // Server "SRV" and drive "C:" give the prefix "\\SRV\C:\"; with the path "C:\dati\a.fdb"
        // the whole name becomes "\\SRV\C:\dati\a.fdb".
        std::string prefix = "\\\\" + NomeServer + Delim + WithDelimiter(drive);
        if (!PercorsoDatabase.empty()) return prefix + RelativePath(drive, PercorsoDatabase);
        std::string folder = FolderPart(FileName);
        // For a file on a share, the configured drive takes the place of the share:
        // "\\pc\share\dati\a.fdb" with server "SRV" and letter "D" becomes "\\SRV\D:\dati\a.fdb".
        std::string relative = IsUNCPath(FileName) ? RelativePath(DrivePart(folder), folder) : RelativePath(drive, folder);
        return prefix + WithDelimiter(relative) + FileNamePart(FileName);
    }
    const std::string& path = PercorsoDatabase.empty() ? FileName : PercorsoDatabase;
    if (!IsUNCPath(path)) return path;
    // Without a server setting, a share path is rewritten so that its share reads like a drive:
    // "\\pc\share\dati\a.fdb" becomes "\\pc\share:\dati\a.fdb".
    std::string volume = DrivePart(path).substr(2);
    size_t split = volume.find(Delim);
    std::string host = split == std::string::npos ? "" : volume.substr(0, split);
    std::string share = split == std::string::npos ? volume : volume.substr(split + 1);
    // A share that already holds a colon, such as "C:", is kept as it is.
    if (share.find(':') == std::string::npos) share += ':';
    std::string folder = FolderPart(path);
    return "\\\\" + host + Delim + WithDelimiter(share) + WithDelimiter(RelativePath(DrivePart(folder), folder)) +
           FileNamePart(path);
}

std::string DBUserName() { return FromEnvironment("ISC_USER", "SYSDBA"); }

std::string DBPassword() { return FromEnvironment("ISC_PASSWORD", "plumtrove"); }

namespace {
// Atomic, so that one thread may change the timeout while another connects; ConnectDatabase takes
// the value it finds when it builds its parameters.
std::atomic<int32_t> TheConnectTimeout{DefaultConnectTimeout};
}  // namespace

void SetConnectTimeout(int32_t ASeconds) { TheConnectTimeout = ASeconds; }

int32_t ConnectTimeout() { return TheConnectTimeout; }

void ConnectDatabase(TIBDatabase& ADatabase, const TDBConnectionInfo& AInfo) {
    // SetDatabaseName raises on an open connection, so the old one goes first. If building the new
    // name fails afterwards, the database is left closed.
    if (ADatabase.Connected()) ADatabase.Close();
    ADatabase.SetLoginPrompt(false);
    // Without this, a reconnection would add a second set of parameters to the first.
    ADatabase.Params().clear();
    ADatabase.Params().push_back("user_name=" + DBUserName());
    ADatabase.Params().push_back("password=" + DBPassword());
    ADatabase.Params().push_back("connect_timeout=" + std::to_string(ConnectTimeout()));
    ADatabase.SetDatabaseName(AInfo.GetIBFileName());
    // The failure names the database it tried: which of the settings' forms was built (a
    // server's alias, a named pipe, a path) is what the operator needs to know. Never the
    // password.
    const std::string tried = "\r\nDatabase: " + ADatabase.DatabaseName();
    try {
        ADatabase.Open();
    } catch (const EIBInterBaseError& e) {
        const std::string more = e.IBErrorCode() == LoginRefused         ? "\r\n" + Credentials()
                                 : e.IBErrorCode() == ConnectionRejected ? OldClientHint()
                                                                         : "";
        // Thrown again with the same type and codes, so that callers can still tell failures
        // apart; the message alone grows.
        throw EIBInterBaseError(e.Message() + tried + more, e.SQLCode(), e.IBErrorCode(), e.ConnectionLost());
    } catch (const EIBError& e) {
        throw EIBError(e.Message() + tried);
    }
}

namespace {

TDBConnectionInfo InfoOfFile(const std::string& ADatabaseFile) {
    TDBConnectionInfo info;
    info.FileName = ADatabaseFile;
    // The INI file leaves FileName alone, so a "dati.ini" that gives neither a server nor a path
    // still leads to ADatabaseFile itself.
    const std::string overrides = ExtractFilePath(ADatabaseFile) + "dati.ini";
    if (FileExists(overrides)) info.LoadFromIniFile(overrides, "CONFIG");
    return info;
}

}  // namespace

void ConnectDatabaseFile(TIBDatabase& ADatabase, const std::string& ADatabaseFile) {
    ConnectDatabase(ADatabase, InfoOfFile(ADatabaseFile));
}

std::string ServerOf(const std::string& ADatabaseName) {
    if (IsUNCPath(ADatabaseName)) {
        const size_t end = ADatabaseName.find('\\', 2);
        return ADatabaseName.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    }
    // "server:path" or "server/port:path"; a drive letter ("C:") is one character, and a local
    // path may hold a colon further on.
    const size_t colon = ADatabaseName.find(':');
    // "SRV:C:\dati\a.fdb" has its first colon at 3 and its first "\" at 6, so the server is "SRV".
    // In "dati\a:b.fdb" the "\" comes before the colon, and in "C:\a.fdb" the colon is at 1; both
    // are local.
    if (colon != std::string::npos && colon > 1 && ADatabaseName[0] != '/' && ADatabaseName.find('\\') > colon) {
        return ADatabaseName.substr(0, colon);
    }
    return "";
}

bool ThroughServer(const std::string& ADatabaseFile) {
    try {
        // A file on a share counts too, since GetIBFileName keeps the host at the front of the
        // name.
        return !ServerOf(InfoOfFile(ADatabaseFile).GetIBFileName()).empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<TIBTransaction> NewTransaction(TIBDatabase& ADatabase, const TTransactionOptions& AOptions) {
    auto transaction = std::make_unique<TIBTransaction>();
    transaction->SetDefaultDatabase(&ADatabase);
    FillTransactionParams(*transaction, AOptions);
    // Starting needs the database set and connected, and the parameters in place. If it raises,
    // the unique_ptr frees the transaction.
    transaction->StartTransaction();
    return transaction;
}

void FillTransactionParams(TIBTransaction& ATransaction, const TTransactionOptions& AOptions) {
    for (int option : AOptions) {
        // Other numbers are skipped silently; within this range TransactionParamName has a name
        // for each number.
        if (option >= 1 && option <= 20) ATransaction.AddParam("isc_tpb_" + TransactionParamName(option));
    }
}

int32_t GetGeneratorValue(const std::string& AGenerator, TIBDatabase& ADatabase, int32_t AIncrement) {
    TIBSQL statement;
    statement.SetDatabase(&ADatabase);
    // Declared after the statement, so on an exception it is destroyed first; its destructor
    // clears the statement's pointer to it.
    std::unique_ptr<TIBTransaction> transaction = NewTransaction(ADatabase, {});
    statement.SetTransaction(transaction.get());
    // The text holds no named markers, so the search for ":NAME" is switched off.
    statement.SetParamCheck(false);
    // RDB$DATABASE holds a single row, so GEN_ID is evaluated once and steps the generator once.
    // An increment of 0 reads the current value without stepping.
    statement.SetSQL({"SELECT", "  GEN_ID(" + AGenerator + "," + std::to_string(AIncrement) + ") AS VALORE", "FROM",
                      "  RDB$DATABASE"});
    statement.ExecQuery();
    int32_t value = statement.FieldByName("VALORE").AsInteger();
    // Freeing the active transaction commits it.
    transaction.reset();
    return value;
}

void RunReadQuery(TIBDatabase& ADatabase, const std::vector<std::string>& ASQL,
                  const std::function<void(TIBSQL&)>& ABind, const std::function<void(TIBSQL&)>& ARead) {
    auto transaction = std::make_unique<TIBTransaction>();
    auto statement = std::make_unique<TIBSQL>();
    statement->SetDatabase(&ADatabase);
    statement->SetTransaction(transaction.get());
    transaction->SetDefaultDatabase(&ADatabase);
    // Started before ABind runs, because ParamByName prepares the statement and that needs an
    // active transaction.
    transaction->StartTransaction();
    // Reads never commit: the statement is closed and the transaction rolled back on every path.
    TryFinally(
        [&] {
            statement->SetSQL(ASQL);
            ABind(*statement);
            statement->ExecQuery();
            // ExecQuery has already fetched the first row, so ARead can test RecordCount and read
            // fields at once, and calls Next for further rows.
            ARead(*statement);
        },
        [&] { TryFinally([&] { statement->Close(); }, [&] { transaction->Rollback(); }); });
}

}  // namespace sarvonite
