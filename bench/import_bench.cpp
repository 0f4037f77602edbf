// Times the planning and the execution of an import of one generated folder against its
// floors, in one process and on the same warm files:
//   cp        - a plain recursive copy (cp -r) of the folder
//   tags      - a tags-only TagLib read of every audio file (the floor of planning)
//   plan      - ImportPlanner::plan_from_sources
//   copytag   - a plain loop of file copy + TagLib tag write (the floor of execution)
//   copywrite - the same loop with the program's own tag writer (TagIO::write_all, which
//               rewrites through a temporary file and syncs it to disk)
//   import    - FileOps::apply_import_plan of that plan
//   importin  - the same with every tag write done in this process, as before the tag writer
//               process: import / importin is what the process boundary costs
//   plan1     - the same planning with the tags read on the calling thread
//   import1   - the same plan with every step on the calling thread (no reading ahead)
//   import1in - import1 with the tag writes in this process
// Usage: make_library SRC 5000 && import_bench SRC WORK   (WORK is emptied first)
#include "audio/tag_io.h"
#include "audio/tag_writer_client.h"
#include "fileops/file_ops.h"
#include "fileops/import_execution.h"
#include "fileops/import_planner.h"
#include "floor_jobs.h"
#include "scan/library_scan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& job) {
    QElapsedTimer timer;
    timer.start();
    job();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

long long tags_floor(const QStringList& files) {
    long long checksum = 0;
    for (const QString& f : files) {
        checksum += floor_jobs::read_tags(QFile::encodeName(f).constData(), false);
    }
    return checksum;
}

fs::path target_of(const QString& file, const QString& src, const QString& out) {
    return fs::path(out.toStdString()) / fs::relative(file.toStdString(), src.toStdString());
}

void copytag_floor(const QStringList& files, const QString& src, const QString& out) {
    for (const QString& f : files) {
        floor_jobs::copy_and_tag(f.toStdString(), target_of(f, src, out));
    }
}

void copywrite_floor(const QStringList& files, const QString& src, const QString& out) {
    for (const QString& f : files) {
        const fs::path target = target_of(f, src, out);
        floor_jobs::copy_file(f.toStdString(), target);
        TagIO::write_all(QString::fromStdString(target.string()), "Title", "Album", "Artist",
                         "Composer", "Genre");
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: import_bench SOURCE_DIR WORK_DIR\n");
        return 2;
    }
    const QString src = QDir(args[1]).absolutePath();
    const QString work = QDir(args[2]).absolutePath();
    QDir(work).removeRecursively();
    QDir().mkpath(work);

    const QStringList files = scan_library(src);
    const double n = files.size();
    long long checksum = 0;

    const double cp = seconds([&] {
        QProcess p;
        p.start("cp", {"-r", src, work + "/cp"});
        p.waitForFinished(-1);
    });
    const double tags = seconds([&] { checksum += tags_floor(files); });
    ImportPlan plan;
    const double planning =
        seconds([&] { plan = ImportPlanner(work + "/Music").plan_from_sources({src}); });
    const double planning1 =
        seconds([&] { (void)ImportPlanner(work + "/Music", 1).plan_from_sources({src}); });
    const double copytag = seconds([&] { copytag_floor(files, src, work + "/copytag"); });
    const double copywrite = seconds([&] { copywrite_floor(files, src, work + "/copywrite"); });
    ImportCounts counts;
    const FileOps ops(work + "/Music");
    const double import = seconds([&] { counts = ops.apply_import_plan(plan); });
    ImportCounts counts1;
    const FileOps ops1(work + "/Music1");
    const ImportPlan plan1 = ImportPlanner(work + "/Music1").plan_from_sources({src});
    const double import1 = seconds([&] { counts1 = ImportExecution(ops1, 1).run(plan1, nullptr); });
    // The same two with the writes in this process, into folders of their own.
    TagWriterClient::set_in_process(true);
    const FileOps ops_in(work + "/MusicIn");
    const ImportPlan plan_in = ImportPlanner(work + "/MusicIn").plan_from_sources({src});
    const double import_in = seconds([&] { (void)ops_in.apply_import_plan(plan_in); });
    const FileOps ops1_in(work + "/Music1In");
    const ImportPlan plan1_in = ImportPlanner(work + "/Music1In").plan_from_sources({src});
    const double import1_in =
        seconds([&] { (void)ImportExecution(ops1_in, 1).run(plan1_in, nullptr); });
    TagWriterClient::set_in_process(false);

    std::printf("files %d (copied %d, duplicates %d, errors %d, skipped %d)\n", int(n),
                counts.copied, counts.duplicates, counts.errors, counts.skipped);
    std::printf("%-9s %9s %10s\n", "job", "seconds", "files/s");
    const auto row = [n](const char* name, double s) {
        std::printf("%-9s %9.3f %10.0f\n", name, s, s > 0 ? n / s : 0.0);
    };
    row("cp -r", cp);
    row("tags", tags);
    row("plan", planning);
    row("plan1", planning1);
    row("copytag", copytag);
    row("copywrite", copywrite);
    row("import", import);
    row("import1", import1);
    row("importin", import_in);
    row("import1in", import1_in);
    std::printf("plan / tags     %.2f (target <= 1.5)\n", planning / tags);
    std::printf("plan / plan1    %.2f (readers against one thread)\n", planning / planning1);
    std::printf("import / copytag %.2f (target <= 1.3)\n", import / copytag);
    std::printf("import / copywrite %.2f\n", import / copywrite);
    std::printf("import / cp -r  %.2f\n", import / cp);
    std::printf("import / import1 %.2f (reading ahead against one thread)\n", import / import1);
    std::printf("import / importin %.3f (the tag writer process's cost; target <= 1.10)\n",
                import / import_in);
    std::printf("import1 / import1in %.3f (the same on one thread)\n", import1 / import1_in);
    std::fprintf(stderr, "checksum %lld\n", checksum);
    return counts.errors == 0 && counts1.errors == 0 ? 0 : 1;
}
