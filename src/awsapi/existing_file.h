#pragma once

#include <QByteArray>
#include <QString>

namespace qf::awsapi {

// How the content of an existing file is replaced.
enum class Replacement {
    // A temporary file beside it (created 0600) takes its mode and is swapped in under its name
    // in one step (renameat2 RENAME_EXCHANGE), which fails when the name is gone; readers see
    // the old or the new content whole.
    swap,
    // The file itself is rewritten through a descriptor opened without O_CREAT, its room
    // reserved first so that a full disk fails before a byte changes. For file systems that
    // cannot swap two names.
    rewrite,
};

// Replaces the whole content of the file `path` names (through symbolic links) with `bytes`,
// only while that file exists: nothing is created, not even when the file goes away meanwhile.
// The file keeps its mode. Gives false when there is no such file. `swap` falls back to
// `rewrite` where the name cannot be swapped. Throws std::system_error.
bool replaceExistingFile(const QString& path, const QByteArray& bytes,
                         Replacement how = Replacement::swap);

} // namespace qf::awsapi
