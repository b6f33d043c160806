#include "BenchSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "support/Files.h"

namespace fs = std::filesystem;

namespace sarvonite::bench {

int Main(const std::string& AUsage, const std::function<int()>& ABody) {
    try {
        return ABody();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\nusage: %s\n", e.what(), AUsage.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

Options::Options(int AArgc, char** AArgv, const std::vector<std::string>& ANames, bool AForward) {
    FForwarded.push_back(AArgv[0]);
    for (int i = 1; i < AArgc; ++i) {
        const std::string word = AArgv[i];
        const size_t equals = word.find('=');
        const std::string name = word.rfind("--", 0) == 0 ? word.substr(2, equals - 2) : "";
        if (!name.empty() && std::find(ANames.begin(), ANames.end(), name) != ANames.end()) {
            FValues[name] = equals == std::string::npos ? "" : word.substr(equals + 1);
        } else if (AForward) {
            FForwarded.push_back(word);
        } else if (!name.empty()) {
            throw UsageError("unknown option " + word);
        } else {
            FOperands.push_back(word);
        }
    }
}

std::string Options::Text(const std::string& AName, const std::string& ADefault) const {
    const auto found = FValues.find(AName);
    return found == FValues.end() ? ADefault : found->second;
}

int Options::Integer(const std::string& AName, int ADefault, int AMinimum) const {
    if (!Has(AName)) return ADefault;
    const double value = Number(AName, ADefault);
    if (value != static_cast<int>(value) || value < AMinimum) {
        throw UsageError("--" + AName + " takes a whole number of at least " + std::to_string(AMinimum));
    }
    return static_cast<int>(value);
}

double Options::Number(const std::string& AName, double ADefault) const {
    if (!Has(AName)) return ADefault;
    const std::string text = Text(AName);
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
    }
    if (text.empty() || used != text.size()) throw UsageError("--" + AName + " takes a number, not \"" + text + "\"");
    return value;
}

const std::string& Options::Operand(size_t AIndex, const std::string& AWhat) const {
    if (AIndex >= FOperands.size()) throw UsageError("missing: " + AWhat);
    return FOperands[AIndex];
}

std::string Format(const char* AFormat, ...) {
    va_list arguments;
    va_start(arguments, AFormat);
    va_list again;
    va_copy(again, arguments);
    std::string text(std::max(0, std::vsnprintf(nullptr, 0, AFormat, arguments)), '\0');
    va_end(arguments);
    std::vsnprintf(text.data(), text.size() + 1, AFormat, again);
    va_end(again);
    return text;
}

std::string Goals::Judge(const std::string& AGoal, bool AMet) {
    if (AMet) return AGoal;
    FMissed = true;
    return AGoal + " MISSED";
}

void Samples::Add(double AValue) {
    FValues.push_back(AValue);
    FSorted = false;
}

double Samples::Mean() const {
    if (FValues.empty()) return 0;
    return std::accumulate(FValues.begin(), FValues.end(), 0.0) / static_cast<double>(FValues.size());
}

double Samples::Percentile(double AFraction) const {
    if (FValues.empty()) return 0;
    if (!FSorted) std::sort(FValues.begin(), FValues.end());
    FSorted = true;
    const auto at = static_cast<size_t>(AFraction * static_cast<double>(FValues.size()));
    return FValues[std::min(FValues.size() - 1, at)];
}

std::string DatiIni(const std::string& AServer, const std::string& AAlias) {
    return "[CONFIG]\nNome Server=" + AServer + "\nAlias=" + AAlias + "\n";
}

ArchiveTemplate::ArchiveTemplate() : FPath(FDir / "template.fdb") { test::CreateArchive(FPath); }

namespace {

std::string Alias(int AIndex) { return "a" + std::to_string(AIndex); }

}  // namespace

Roster::Roster(const std::string& ATemplate, int AArchives, Reach AReach, const std::string& AServerConfiguration) {
    std::vector<test::ServiceFolder::User> users;
    for (int i = 1; i <= AArchives; ++i) {
        std::string archive = FFolder.dir / (Alias(i) + ".fdb");
        fs::copy_file(ATemplate, archive);
        if (AReach == Reach::Served) {
            // The name the service is given, in a folder with the "dati.ini" that Serve writes.
            fs::create_directory(FFolder.dir / Alias(i));
            archive = FFolder.dir / (Alias(i) + "/archivio.fdb");
        } else {
            FNames.push_back(archive);
        }
        users.push_back({i, "D" + std::to_string(i), "ATTIVO", archive});
    }
    if (AReach == Reach::Served) Serve(AArchives, AServerConfiguration);
    FFolder.CreateUsers(users);
    FFolder.Tool();
}

void Roster::Serve(int AArchives, const std::string& AConfiguration) {
    std::map<std::string, std::string> aliases;
    for (int i = 1; i <= AArchives; ++i) aliases[Alias(i)] = FFolder.dir / (Alias(i) + ".fdb");
    FServer = std::make_unique<test::FirebirdServer>(aliases, AConfiguration);
    for (int i = 1; i <= AArchives; ++i) {
        test::WriteFile(FFolder.dir / (Alias(i) + "/dati.ini"), DatiIni(FServer->Host(), Alias(i)));
        FNames.push_back(FServer->Host() + ":" + Alias(i));
    }
}

std::string Roster::UseTool(const std::string& AProgram) {
    const std::string tool = FFolder.dir / "DariziziRodor.exe";
    fs::copy_file(AProgram, tool, fs::copy_options::overwrite_existing);
    return tool;
}

std::unique_ptr<test::PtyProcess> Roster::StartService(const std::string& ABinary,
                                                       std::vector<test::ScopedEnv> AEnvironment) const {
    const std::string program = FFolder.dir / "sarvonite";
    fs::copy_file(ABinary, program);
    if (FServer) AEnvironment.emplace_back("ISC_PASSWORD", test::FirebirdServer::Password);
    auto service = std::make_unique<test::PtyProcess>(program, Folder());
    // The service's settings, not this process's.
    AEnvironment.clear();
    if (!service->WaitForOutput("Premere ESC per terminare l'esecuzione\r\n")) throw std::runtime_error(service->Output());
    return service;
}

void StopService(test::PtyProcess& AService) {
    AService.Type("\x1b");
    AService.Wait();
}

}  // namespace sarvonite::bench
