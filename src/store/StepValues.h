#pragma once
// The instance-wide values that a kept step of the guided walk changed are
// stored with the step's own iteration (ITER.VR_DATA), after the
// iteration's registry, as a processing instruction holding their Field
// lines of the Registry XML:
//
//   <?xml version="1.0" encoding="ISO-8859-1"?>
//   <Registry>...the iteration's own values...</Registry>
//   <?vorane-valori-istanza z
//     eJxVjs0KgjAQhO+B7zDQ...?>
//
// The lines go in compressed (zlib) and in Base64 after the "z": a form's
// values repeat the same markup line after line, and every byte a step
// stores fills the database's pages, each new page being three more writes
// through to the disk. Databases written by builds before the compression
// keep the lines as they are, and read the same:
//
//   <?vorane-valori-istanza
//     <Field Name="IMPORTO" Type="NUM" Owner="7">MTIzNCw1</Field>?>
//
// A step then writes the few values it changed instead of the whole
// instance registry (ISTANZE.VR_DATA), which grows with every document.
// Every reader of an iteration's registry passes over the instruction. The
// instance's registry followed by the lines of its iterations, in ITER_ID
// order, reads as the registry after those steps; the player writes the
// whole registry into the instance again when a walk ends, which removes
// the instructions. Neither form can hold "?>": the registry writes ">" as
// a reference everywhere, and Base64 has neither character.
//
// The instance's ITER_ID (its active iteration) is likewise written when a
// walk ends, not at every step: the steps kept since are the instance's
// iterations with a higher ITER_ID (keys only grow), the last of them
// being the active one, and the recorded iteration itself when the walk
// resumed it as a draft. Only these carry values that count: values left
// with an older iteration were in a registry written whole since, by a walk
// that ended or by a build that records the active iteration at every
// step, and are outdated.
//
// An instruction that does not read whole (cut short, not Base64, not
// zlib, not ending, lines that are not well-formed), and any instruction
// the program does not know (the mark changed), is never taken for "no
// values": its instance reads as damaged and nothing is folded over it.
#include <QString>

#include "platform/db/FbDatabase.h"

// The text that marks the values in an iteration's registry.
QString StepValuesMark();
// The Field lines an iteration's stored registry carries for the instance;
// empty when none or when they cannot be read.
QString StepValueLines(const QString& AIterXml);
// The same; false when the registry carries values that cannot be read,
// or does not read whole, or holds an instruction other than the values'
// (ALines is then empty).
bool ReadStepValueLines(const QString& AIterXml, QString& ALines);
// The iteration's registry without them.
QString WithoutStepValues(const QString& AIterXml);
// The iteration's registry carrying ALines (replacing what it carried); a
// registry never written becomes the empty registry first, so that the text
// stays a Registry document.
QString WithStepValues(const QString& AIterXml, const QString& ALines);
// The instance's registry with the lines after its own variables; empty
// when the registry text is not one this can extend.
QString RegistryWithLines(const QString& AInstanceXml, const QString& ALines);

// A walk underway on an instance is marked in the database (a row of
// ITER_IST under the instance's key negated) from its start until it ends:
// a walk the program could not end leaves the mark, and only marked
// instances are looked at when the database is opened. Neither commits;
// both throw db::FbError.
void MarkWalkUnderway(db::FbDatabase& ADatabase, int AInstanceID);
void ClearWalkUnderway(db::FbDatabase& ADatabase, int AInstanceID);

// For every instance marked as walked on, puts the values that the
// interrupted walk left with the recorded iteration and the later ones into
// its registry and removes them from those iterations, makes the last
// iteration the walk kept the active one, and clears the mark, without
// committing. An instance whose values do not read, or whose recorded
// iteration is missing, is left untouched, its mark too. Returns the
// number of marks cleared; throws db::FbError.
int FoldStepValues(db::FbDatabase& ADatabase);
