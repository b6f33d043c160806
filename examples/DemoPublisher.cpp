// The publisher tool of the demo, installed as DariziziRodor.exe beside the service.
// Usage: DariziziRodor.exe <user> <company> <operation> <row>
// It does what a real publisher does once the photo is uploaded: it finds the user's
// archive through the user database named by the ParametriTolvane.ini beside it, and records
// the outcome in the transfer-log row (transfer time now, the photo service's number).
// Exit codes: 0 published, 1 a database failure, 2 bad arguments, 3 no archive, 4 no such row.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "database/BremDBUtility.h"
#include "database/BremUser.h"
#include "host/ParametriIni.h"
#include "transferlog/SarvoniteLog.h"

using namespace sarvonite;

namespace {

bool ParseInt(const char* AText, int32_t& AValue) {
    try {
        size_t end = 0;
        long value = std::stol(AText, &end);
        if (AText[end] != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
        AValue = static_cast<int32_t>(value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TDateTime Now() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // 25569 is 1970-01-01 in days from 1899-12-30.
    return static_cast<double>(now + local.tm_gmtoff) / 86400.0 + 25569.0;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t user = 0;
    int32_t row = 0;
    if (argc != 5 || !ParseInt(argv[1], user) || !ParseInt(argv[4], row)) {
        std::fprintf(stderr, "usage: DariziziRodor.exe <user> <company> <operation> <row>\n");
        return 2;
    }
    try {
        TBremUser users;
        TDBConnectionInfo info;
        info.LoadFromIniFile(TParametriIni::GetIniFile(), "CONFIG");
        users.ConnettiDB(&info);
        users.SetCodiceUtente(user);
        const std::string archive = users.GetParamSoftDes("Archivio");
        if (archive.empty()) {
            std::fprintf(stderr, "DariziziRodor: user %d has no archive\n", user);
            return 3;
        }
        TIBDatabase database;
        ConnectDatabaseFile(database, archive);
        TIBTransaction transaction;
        transaction.SetDefaultDatabase(&database);
        transaction.StartTransaction();
        TSarvoniteLogAccess log;
        log.SetDatabase(&database);
        log.SetTransaction(&transaction);
        TSarvoniteLogData data;
        if (!log.Load(row, data)) {
            std::fprintf(stderr, "DariziziRodor: row %d not found in %s\n", row, archive.c_str());
            return 4;
        }
        // Stands for the upload.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        data.SetDataOraTransf(Now());
        data.SetIdPrism(900000 + row);
        log.Save(data);
        transaction.Commit();
        return 0;
    } catch (const Exception& e) {
        std::fprintf(stderr, "DariziziRodor: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        return 1;
    }
}
