#pragma once

// What each section of a project file may expand to. A blob reference may list one 4 MiB block any
// number of times, so a file of a few hundred bytes can name gigabytes; the caps below are checked
// against the references' lengths in the catalogue before any block is decoded, and the reader may
// then decode no more than the sections reference.

#include "project/store/container.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace TarvoxProject {

struct SectionCap {
    QStringList keys;    // root keys; the UDIM maps and the scale evidence share one cap
    qint64 cap = 0;      // decoded bytes of every reference inside the section together
    const char* message; // why the file is refused when the section references more
};

// The root keys the project reader follows, with their caps.
const std::vector<SectionCap>& sectionCaps();
// What one project may reference in all: the sum of the caps, within the decoded bytes one
// container reader hands out (maxResourceBytes).
qint64 projectDecodedCap();

// Sum of the lengths of every blob reference (an object holding `$blob`) inside the value, typed
// arrays' value and shape references included. A length that is not a valid decimal counts 0: the
// blob read refuses it anyway.
qint64 referencedBytes(const QJsonValue& value);

// Checks every section of a project root against its cap (and every baked map against the cap of
// one image) and returns the sum of what the sections reference. Throws the section's message.
qint64 checkSections(const QJsonObject& root);
// checkSections of the reader's root, then limits the reader's decoded budget to that sum, which it
// returns. Decodes nothing.
qint64 limitToSections(Reader& reader);

// What a load of the project holds in memory by its catalogue: heldBytes of every section the reader
// follows, but for the layer pages. Those are decoded one 32 KiB page at a time, checked and left in
// the project file until the page store has copied them into its cache files: they take disk, not
// memory, and the page store's budgets bound both its resident copies and its cache files. (Pages
// are listed again and again for blank and flat tiles, so their references may well reach many
// times the file's size; the section caps bound them.)
qint64 loadHeldBytes(const QJsonObject& root);
// Refuses the reader's project, before anything is decoded, when what its load holds is more than
// its file can declare or this machine can load (see requireLoadable).
void checkLoadable(const Reader& reader);

// The one decoded blob of a stored surface lookup, read through a reader of its own; checked as
// checkLoadable checks a project.
void limitToSurfaceLookup(Reader& reader, const QJsonObject& reference);

// "Not enough memory to open this project (needs about N GB)", N the referenced bytes in GiB,
// rounded up.
std::string notEnoughMemoryMessage(qint64 referenced);

} // namespace TarvoxProject
