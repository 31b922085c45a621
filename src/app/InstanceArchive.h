#pragma once
// Deletion of the current instance of the archive, with its iterations, the
// iterations' details and its field catalogue, in one unit of work.
class Tdm;

// Asks "Eliminare irreversibilmente l'istanza ..." with the subject of the
// current row of dm.IBttProcInstance; on Yes deletes and commits. A failing
// step rolls the whole deletion back and warns "Errore durante
// l'eliminazione dell'istanza.". False without a current instance, on No,
// or on failure.
bool DeleteCurrentInstance(Tdm& dm);
