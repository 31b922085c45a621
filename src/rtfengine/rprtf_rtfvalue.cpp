// Merging a value that is itself an RTF document into the output.
#include "rtfengine/rprtf_rtfvalue.h"

#include <algorithm>
#include <cstring>

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "rtfengine/rprtf.h"

namespace {

// What is done with each control word of a value, sorted by the word.
const TRPkwAction kwtable[] = {
    {"\\absh", amSave, 0},
    {"\\abslock", amSave, 0},
    {"\\absnoovrlp", amSave, 0},
    {"\\absw", amSave, 0},
    {"\\adjustright", amSave, 0},
    {"\\aenddoc", amSkip, 0},
    {"\\aendnotes", amSkip, 0},
    {"\\aftncn", amSkipBlock, 0},
    {"\\aftnsep", amSkipBlock, 0},
    {"\\aftnsepc", amSkipBlock, 0},
    {"\\ansi", amSkip, 0},
    {"\\ansicpg", amSkip, 0},
    {"\\aspalpha", amSave, 0},
    {"\\aspnum", amSave, 0},
    {"\\atnauthor", amSkipBlock, 0},
    {"\\atnparent", amSkipBlock, 0},
    {"\\b", amSave, 0},
    {"\\bin", amSaveRun, 3},
    {"\\bkmkcolf", amSave, 0},
    {"\\bkmkcoll", amSave, 0},
    {"\\bkmkend", amSave, 0},
    {"\\bkmkpub", amSave, 0},
    {"\\bkmkstart", amSave, 0},
    {"\\bliptag", amSave, 0},
    {"\\blipuid", amSave, 0},
    {"\\blipupi", amSave, 0},
    {"\\brdrcf", amSaveChange, 8},
    {"\\brdrs", amSave, 0},
    {"\\brdrw", amSave, 0},
    {"\\bullet", amSave, 0},
    {"\\cb", amSaveChange, 7},
    {"\\cbpat", amSaveChange, 8},
    {"\\cchs", amSave, 0},
    {"\\cell", amSkipInTable, 0},
    {"\\cellx", amSkipInTable, 0},
    {"\\cf", amSaveChange, 8},
    {"\\cfpat", amSaveChange, 8},
    {"\\cgrid", amSave, 0},
    {"\\charrsid", amSkip, 0},
    {"\\charscalex", amSave, 0},
    {"\\chatn", amSave, 0},
    {"\\chbgbdiag", amSave, 0},
    {"\\chbgcross", amSave, 0},
    {"\\chbgdcross", amSave, 0},
    {"\\chbgdkbdiag", amSave, 0},
    {"\\chbgdkcross", amSave, 0},
    {"\\chbgdkdcross", amSave, 0},
    {"\\chbgdkfdiag", amSave, 0},
    {"\\chbgdkhoriz", amSave, 0},
    {"\\chbgdkvert", amSave, 0},
    {"\\chbgfdiag", amSave, 0},
    {"\\chbghoriz", amSave, 0},
    {"\\chbgvert", amSave, 0},
    {"\\chbrdr", amSave, 0},
    {"\\chcbpat", amSaveChange, 8},
    {"\\chcfpat", amSaveChange, 8},
    {"\\chdate", amSave, 0},
    {"\\chdpa", amSave, 0},
    {"\\chdpl", amSave, 0},
    {"\\chftn", amSave, 0},
    {"\\chftnsep", amSave, 0},
    {"\\chftnsepc", amSave, 0},
    {"\\chpgn", amSave, 0},
    {"\\chshdng", amSave, 0},
    {"\\chtime", amSave, 0},
    {"\\clbgbdiag", amSkipInTable, 0},
    {"\\clbgcross", amSkipInTable, 0},
    {"\\clbgdcross", amSkipInTable, 0},
    {"\\clbgdkbdiag", amSkipInTable, 0},
    {"\\clbgdkcross", amSkipInTable, 0},
    {"\\clbgdkdcross", amSkipInTable, 0},
    {"\\clbgdkfdiag", amSkipInTable, 0},
    {"\\clbgdkhor", amSkipInTable, 0},
    {"\\clbgdkvert", amSkipInTable, 0},
    {"\\clbgfdiag", amSkipInTable, 0},
    {"\\clbghoriz", amSkipInTable, 0},
    {"\\clbgvert", amSkipInTable, 0},
    {"\\clbrdrb", amSkipInTable, 0},
    {"\\clbrdrl", amSkipInTable, 0},
    {"\\clbrdrr", amSkipInTable, 0},
    {"\\clbrdrt", amSkipInTable, 0},
    {"\\clcbpat", amSaveChange, 17},
    {"\\clcfpat", amSaveChange, 17},
    {"\\clftswidth", amSkipInTable, 0},
    {"\\clmgf", amSkipInTable, 0},
    {"\\clmrg", amSkipInTable, 0},
    {"\\clshdng", amSkipInTable, 0},
    {"\\cltxlrtb", amSkipInTable, 0},
    {"\\cltxtbrl", amSkipInTable, 0},
    {"\\clvertalb", amSkipInTable, 0},
    {"\\clvertalc", amSkipInTable, 0},
    {"\\clvertalt", amSkipInTable, 0},
    {"\\clwwidth", amSkipInTable, 0},
    {"\\colorschememapping", amSkipBlock, 0},
    {"\\colortbl", amReadBlockRun, 4},
    {"\\column", amSave, 0},
    {"\\cpg", amSave, 0},
    {"\\cs", amSaveChange, 10},
    {"\\datafield", amSave, 0},
    {"\\datastore", amSkipBlock, 0},
    {"\\date", amSave, 0},
    {"\\defchp", amSkipBlock, 0},
    {"\\deff", amSkipRun, 1},
    {"\\deflang", amSkip, 0},
    {"\\deflangfe", amSkip, 0},
    {"\\defpap", amSkipBlock, 0},
    {"\\deftab", amSkip, 0},
    {"\\delrsid", amSkip, 0},
    {"\\dfrmtxtx", amSave, 0},
    {"\\dfrmtxty", amSave, 0},
    {"\\dropcapli", amSave, 0},
    {"\\dropcapt", amSave, 0},
    {"\\ds", amSaveChange, 11},
    {"\\dxfrtext", amSave, 0},
    {"\\ebcend", amSkipBlock, 0},
    {"\\ebcstart", amSkipBlock, 0},
    {"\\emdash", amSave, 0},
    {"\\emspace", amSave, 0},
    {"\\endash", amSave, 0},
    {"\\enddoc", amSkip, 0},
    {"\\endnotes", amSkip, 0},
    {"\\enspace", amSave, 0},
    {"\\f", amSaveChange, 6},
    {"\\faauto", amSave, 0},
    {"\\factoidname", amSkipBlock, 0},
    {"\\fet", amSkip, 0},
    {"\\ffdefres", amSave, 0},
    {"\\ffdeftext", amSave, 0},
    {"\\ffentrymcr", amSave, 0},
    {"\\ffexitmcr", amSave, 0},
    {"\\ffformat", amSave, 0},
    {"\\ffhaslistbox", amSave, 0},
    {"\\ffhelptext", amSave, 0},
    {"\\ffhps", amSave, 0},
    {"\\ffl", amSave, 0},
    {"\\ffmaxlen", amSave, 0},
    {"\\ffname", amSave, 0},
    {"\\ffownhelp", amSave, 0},
    {"\\ffownstat", amSave, 0},
    {"\\ffprot", amSave, 0},
    {"\\ffrecalc", amSave, 0},
    {"\\ffres", amSave, 0},
    {"\\ffsize", amSave, 0},
    {"\\ffstattext", amSave, 0},
    {"\\fftype", amSave, 0},
    {"\\fftypetxt", amSave, 0},
    {"\\fi", amSave, 0},
    {"\\field", amSave, 0},
    {"\\fldalt", amSave, 0},
    {"\\flddirty", amSave, 0},
    {"\\fldedit", amSave, 0},
    {"\\fldinst", amSave, 0},
    {"\\fldlock", amSave, 0},
    {"\\fldpriv", amSave, 0},
    {"\\fldrslt", amSave, 0},
    {"\\fldtype", amSave, 0},
    {"\\fonttbl", amReadBlockRun, 2},
    {"\\footer", amSkipBlock, 0},
    {"\\footerf", amSkipBlock, 0},
    {"\\footerl", amSkipBlock, 0},
    {"\\footerr", amSkipBlock, 0},
    {"\\formdisp", amSkip, 0},
    {"\\formshade", amSkip, 0},
    {"\\frmtxbtlr", amSave, 0},
    {"\\frmtxlrtb", amSave, 0},
    {"\\frmtxlrtbv", amSave, 0},
    {"\\frmtxtbrl", amSave, 0},
    {"\\frmtxtbrlv", amSave, 0},
    {"\\fs", amSave, 0},
    {"\\ftnbj", amSkip, 0},
    {"\\ftncn", amSkipBlock, 0},
    {"\\ftnsep", amSkipBlock, 0},
    {"\\ftnsepc", amSkipBlock, 0},
    {"\\generator", amSkipBlock, 0},
    {"\\header", amSkipBlock, 0},
    {"\\headerf", amSkipBlock, 0},
    {"\\headerl", amSkipBlock, 0},
    {"\\headerr", amSkipBlock, 0},
    {"\\highlight", amSaveChange, 13},
    {"\\hsv", amSaveBlock, 0},
    {"\\hyphcaps", amSkip, 0},
    {"\\hyphpar", amSave, 0},
    {"\\i", amSave, 0},
    {"\\info", amSkipBlock, 0},
    {"\\insrsid", amSkip, 0},
    {"\\intbl", amSkipInTable, 0},
    {"\\itap", amSkipInTable, 0},
    {"\\keep", amSave, 0},
    {"\\keepn", amSave, 0},
    {"\\lang", amSave, 0},
    {"\\langfe", amSave, 0},
    {"\\langfenp", amSave, 0},
    {"\\langnp", amSave, 0},
    {"\\latentstyles", amSkipBlock, 0},
    {"\\lbr", amSave, 0},
    {"\\ldblquote", amSave, 0},
    {"\\level", amSave, 0},
    {"\\li", amSave, 0},
    {"\\lin", amSave, 0},
    {"\\line", amSave, 0},
    {"\\listoverridetable", amSkipBlock, 0},
    {"\\listtable", amSkipBlock, 0},
    {"\\listtext", amSkip, 0},
    {"\\lquote", amSave, 0},
    {"\\ls", amSkip, 0},
    {"\\lsdlockedexcept", amSkipBlock, 0},
    {"\\ltrmark", amSave, 0},
    {"\\ltrpar", amSave, 0},
    {"\\ltrrow", amSkipInTable, 0},
    {"\\macc", amSave, 0},
    {"\\maccpr", amSave, 0},
    {"\\mailmerge", amSkipBlock, 0},
    {"\\maln", amSave, 0},
    {"\\malnscr", amSave, 0},
    {"\\margb", amSkip, 0},
    {"\\margl", amSkip, 0},
    {"\\margpr", amSave, 0},
    {"\\margr", amSkip, 0},
    {"\\margsz", amSave, 0},
    {"\\margt", amSkip, 0},
    {"\\mbar", amSave, 0},
    {"\\mbarpr", amSave, 0},
    {"\\mbasejc", amSave, 0},
    {"\\mbegchr", amSave, 0},
    {"\\mborderbox", amSave, 0},
    {"\\mborderboxpr", amSave, 0},
    {"\\mbox", amSave, 0},
    {"\\mboxpr", amSave, 0},
    {"\\mbrk", amSave, 0},
    {"\\mbrkbin", amSave, 0},
    {"\\mbrkbinsub", amSave, 0},
    {"\\mcgp", amSave, 0},
    {"\\mcgprule", amSave, 0},
    {"\\mchr", amSave, 0},
    {"\\mcount", amSave, 0},
    {"\\mcsp", amSave, 0},
    {"\\mctrlpr", amSave, 0},
    {"\\md", amSave, 0},
    {"\\mdefjc", amSave, 0},
    {"\\mdeg", amSave, 0},
    {"\\mdeghide", amSave, 0},
    {"\\mden", amSave, 0},
    {"\\mdiff", amSave, 0},
    {"\\mdispdef", amSave, 0},
    {"\\mdpr", amSave, 0},
    {"\\me", amSave, 0},
    {"\\mendchr", amSave, 0},
    {"\\meqarr", amSave, 0},
    {"\\meqarrpr", amSave, 0},
    {"\\mf", amSave, 0},
    {"\\mfname", amSave, 0},
    {"\\mfpr", amSave, 0},
    {"\\mfunc", amSave, 0},
    {"\\mfuncpr", amSave, 0},
    {"\\mgroupchr", amSave, 0},
    {"\\mgroupchrpr", amSave, 0},
    {"\\mgrow", amSave, 0},
    {"\\mhidebot", amSave, 0},
    {"\\mhideleft", amSave, 0},
    {"\\mhideright", amSave, 0},
    {"\\mhidetop", amSave, 0},
    {"\\mintersp", amSave, 0},
    {"\\mintlim", amSave, 0},
    {"\\mintrasp", amSave, 0},
    {"\\mjc", amSave, 0},
    {"\\mlim", amSave, 0},
    {"\\mlimloc", amSave, 0},
    {"\\mlimlow", amSave, 0},
    {"\\mlimlowpr", amSave, 0},
    {"\\mlimupp", amSave, 0},
    {"\\mlimupppr", amSave, 0},
    {"\\mlit", amSave, 0},
    {"\\mlmargin", amSave, 0},
    {"\\mm", amSave, 0},
    {"\\mmaddfieldname", amSkipBlock, 0},
    {"\\mmath", amSave, 0},
    {"\\mmathfont", amSave, 0},
    {"\\mmathpara", amSave, 0},
    {"\\mmathpict", amSave, 0},
    {"\\mmathpr", amSave, 0},
    {"\\mmaxdist", amSave, 0},
    {"\\mmc", amSave, 0},
    {"\\mmcjc", amSave, 0},
    {"\\mmconnectstrdata", amSkipBlock, 0},
    {"\\mmcpr", amSave, 0},
    {"\\mmcs", amSave, 0},
    {"\\mmdatasource", amSkipBlock, 0},
    {"\\mmheadersource", amSkipBlock, 0},
    {"\\mmmailsubject", amSkipBlock, 0},
    {"\\mmodso", amSkipBlock, 0},
    {"\\mmodsofilter", amSkipBlock, 0},
    {"\\mmodsofldmpdata", amSkipBlock, 0},
    {"\\mmodsomappedname", amSkipBlock, 0},
    {"\\mmodsoname", amSkipBlock, 0},
    {"\\mmodsorecipdata", amSkipBlock, 0},
    {"\\mmodsosort", amSkipBlock, 0},
    {"\\mmodsosrc", amSkipBlock, 0},
    {"\\mmodsotable", amSkipBlock, 0},
    {"\\mmodsoudldata", amSkipBlock, 0},
    {"\\mmodsouniquetag", amSkipBlock, 0},
    {"\\mmpr", amSave, 0},
    {"\\mmquery", amSkipBlock, 0},
    {"\\mmr", amSave, 0},
    {"\\mnary", amSave, 0},
    {"\\mnarylim", amSave, 0},
    {"\\mnarypr", amSave, 0},
    {"\\mnobreak", amSave, 0},
    {"\\mnor", amSave, 0},
    {"\\mnum", amSave, 0},
    {"\\mobjdist", amSave, 0},
    {"\\momath", amSave, 0},
    {"\\momathpara", amSave, 0},
    {"\\momathparapr", amSave, 0},
    {"\\mopemu", amSave, 0},
    {"\\mphant", amSave, 0},
    {"\\mphantpr", amSave, 0},
    {"\\mplchide", amSave, 0},
    {"\\mpos", amSave, 0},
    {"\\mpostsp", amSave, 0},
    {"\\mpresp", amSave, 0},
    {"\\mr", amSave, 0},
    {"\\mrad", amSave, 0},
    {"\\mradpr", amSave, 0},
    {"\\mrmargin", amSave, 0},
    {"\\mrpr", amSave, 0},
    {"\\mrsp", amSave, 0},
    {"\\mrsprule", amSave, 0},
    {"\\mscr", amSave, 0},
    {"\\msepchr", amSave, 0},
    {"\\mshow", amSave, 0},
    {"\\mshp", amSave, 0},
    {"\\msize", amSave, 0},
    {"\\msmallfrac", amSave, 0},
    {"\\mspre", amSave, 0},
    {"\\msprepr", amSave, 0},
    {"\\mssub", amSave, 0},
    {"\\mssubpr", amSave, 0},
    {"\\mssubsup", amSave, 0},
    {"\\mssubsuppr", amSave, 0},
    {"\\mssup", amSave, 0},
    {"\\mssuppr", amSave, 0},
    {"\\mstrikebltr", amSave, 0},
    {"\\mstrikeh", amSave, 0},
    {"\\mstriketlbr", amSave, 0},
    {"\\mstrikev", amSave, 0},
    {"\\msty", amSave, 0},
    {"\\msub", amSave, 0},
    {"\\msubhide", amSave, 0},
    {"\\msup", amSave, 0},
    {"\\msuphide", amSave, 0},
    {"\\mtext", amSave, 0},
    {"\\mtransp", amSave, 0},
    {"\\mtype", amSave, 0},
    {"\\mvertjc", amSave, 0},
    {"\\mvfmf", amSkipBlock, 0},
    {"\\mvfml", amSkipBlock, 0},
    {"\\mvtof", amSkipBlock, 0},
    {"\\mvtol", amSkipBlock, 0},
    {"\\mwrapindent", amSave, 0},
    {"\\mwrapright", amSave, 0},
    {"\\mzeroasc", amSave, 0},
    {"\\mzerodesc", amSave, 0},
    {"\\mzerowid", amSave, 0},
    {"\\nestcell", amSkipInTable, 0},
    {"\\nestrow", amSkipInTable, 0},
    {"\\nesttableprops", amSave, 0},
    {"\\noline", amSave, 0},
    {"\\nonesttables", amSkipInTable, 0},
    {"\\nonshppict", amSaveBlock, 0},
    {"\\nosupersub", amSave, 0},
    {"\\nowidctlpar", amSave, 0},
    {"\\nowrap", amSave, 0},
    {"\\noxlattoyen", amSkip, 0},
    {"\\object", amSaveBlock, 0},
    {"\\oldcprops", amSkipBlock, 0},
    {"\\oldpprops", amSkipBlock, 0},
    {"\\oldsprops", amSkipBlock, 0},
    {"\\oldtprops", amSkipBlock, 0},
    {"\\outl", amSave, 0},
    {"\\outlinelevel", amSave, 0},
    {"\\page", amSkipInTable, 0},
    {"\\pagebb", amSave, 0},
    {"\\paperh", amSkip, 0},
    {"\\paperw", amSkip, 0},
    {"\\par", amSaveRun, 18},
    {"\\pararsid", amSkip, 0},
    {"\\pard", amSaveChange, 16},
    {"\\password", amSkipBlock, 0},
    {"\\passwordhash", amSkipBlock, 0},
    {"\\pgdsctbl", amSkipBlock, 0},
    {"\\phcol", amSave, 0},
    {"\\phmrg", amSave, 0},
    {"\\phpg", amSave, 0},
    {"\\pict", amSaveBlock, 0},
    {"\\plain", amSaveChange, 12},
    {"\\pn", amSave, 0},
    {"\\pnacross", amSave, 0},
    {"\\pnaiu", amSave, 0},
    {"\\pnaiud", amSave, 0},
    {"\\pnaiueo", amSave, 0},
    {"\\pnaiueod", amSave, 0},
    {"\\pnb", amSave, 0},
    {"\\pnbidia", amSave, 0},
    {"\\pnbidib", amSave, 0},
    {"\\pncaps", amSave, 0},
    {"\\pncard", amSave, 0},
    {"\\pncf", amSaveChange, 8},
    {"\\pnchosung", amSave, 0},
    {"\\pncnum", amSave, 0},
    {"\\pndbnum", amSave, 0},
    {"\\pndbnumd", amSave, 0},
    {"\\pndbnumk", amSave, 0},
    {"\\pndbnuml", amSave, 0},
    {"\\pndbnumt", amSave, 0},
    {"\\pndec", amSave, 0},
    {"\\pndecd", amSave, 0},
    {"\\pnf", amSaveChange, 15},
    {"\\pnfs", amSave, 0},
    {"\\pnganada", amSave, 0},
    {"\\pngbnum", amSave, 0},
    {"\\pngbnumd", amSave, 0},
    {"\\pngbnumk", amSave, 0},
    {"\\pngbnuml", amSave, 0},
    {"\\pnhang", amSave, 0},
    {"\\pni", amSave, 0},
    {"\\pnindent", amSave, 0},
    {"\\pniroha", amSave, 0},
    {"\\pnirohad", amSave, 0},
    {"\\pnlcltr", amSave, 0},
    {"\\pnlcrm", amSave, 0},
    {"\\pnlvl", amSave, 0},
    {"\\pnlvlblt", amSave, 0},
    {"\\pnlvlbody", amSave, 0},
    {"\\pnlvlcont", amSave, 0},
    {"\\pnnumonce", amSave, 0},
    {"\\pnord", amSave, 0},
    {"\\pnordt", amSave, 0},
    {"\\pnprev", amSave, 0},
    {"\\pnqc", amSave, 0},
    {"\\pnql", amSave, 0},
    {"\\pnqr", amSave, 0},
    {"\\pnrestart", amSave, 0},
    {"\\pnscaps", amSave, 0},
    {"\\pnseclvl", amSave, 0},
    {"\\pnsp", amSave, 0},
    {"\\pnstart", amSave, 0},
    {"\\pnstrike", amSave, 0},
    {"\\pntext", amSave, 0},
    {"\\pntxta", amSave, 0},
    {"\\pntxtb", amSave, 0},
    {"\\pnucltr", amSave, 0},
    {"\\pnucrm", amSave, 0},
    {"\\pnul", amSave, 0},
    {"\\pnuld", amSave, 0},
    {"\\pnuldash", amSave, 0},
    {"\\pnuldashd", amSave, 0},
    {"\\pnuldashdd", amSave, 0},
    {"\\pnuldb", amSave, 0},
    {"\\pnulhair", amSave, 0},
    {"\\pnulnone", amSave, 0},
    {"\\pnulth", amSave, 0},
    {"\\pnulw", amSave, 0},
    {"\\pnulwave", amSave, 0},
    {"\\pnzodiac", amSave, 0},
    {"\\pnzodiacd", amSave, 0},
    {"\\pnzodiacl", amSave, 0},
    {"\\posnegx", amSave, 0},
    {"\\posnegy", amSave, 0},
    {"\\posx", amSave, 0},
    {"\\posxc", amSave, 0},
    {"\\posxi", amSave, 0},
    {"\\posxl", amSave, 0},
    {"\\posxo", amSave, 0},
    {"\\posxr", amSave, 0},
    {"\\posy", amSave, 0},
    {"\\posyb", amSave, 0},
    {"\\posyc", amSave, 0},
    {"\\posyil", amSave, 0},
    {"\\posyt", amSave, 0},
    {"\\protend", amSkipBlock, 0},
    {"\\protstart", amSkipBlock, 0},
    {"\\protusertbl", amSkipBlock, 0},
    {"\\pvmrg", amSave, 0},
    {"\\pvpara", amSave, 0},
    {"\\pvpg", amSave, 0},
    {"\\qc", amSave, 0},
    {"\\qj", amSave, 0},
    {"\\ql", amSave, 0},
    {"\\qmspace", amSave, 0},
    {"\\qr", amSave, 0},
    {"\\rdblquote", amSave, 0},
    {"\\revtbl", amSkipBlock, 0},
    {"\\ri", amSave, 0},
    {"\\rin", amSave, 0},
    {"\\row", amSaveChange, 14},
    {"\\rquote", amSave, 0},
    {"\\rsid", amSkip, 0},
    {"\\rsidroot", amSkip, 0},
    {"\\rsidtbl", amSkipBlock, 0},
    {"\\rtf", amSkip, 0},
    {"\\rtlmark", amSave, 0},
    {"\\rtlpar", amSave, 0},
    {"\\rtlrow", amSkipInTable, 0},
    {"\\s", amSaveChange, 9},
    {"\\sa", amSave, 0},
    {"\\sb", amSave, 0},
    {"\\sbys", amSave, 0},
    {"\\scaps", amSave, 0},
    {"\\sectrsid", amSkip, 0},
    {"\\shad", amSave, 0},
    {"\\shading", amSave, 0},
    {"\\shp", amSave, 0},
    {"\\shpbottom", amSave, 0},
    {"\\shpbxcolumn", amSave, 0},
    {"\\shpbxignore", amSave, 0},
    {"\\shpbxmargin", amSave, 0},
    {"\\shpbxpage", amSave, 0},
    {"\\shpbyignore", amSave, 0},
    {"\\shpbymargin", amSave, 0},
    {"\\shpbypage", amSave, 0},
    {"\\shpbypara", amSave, 0},
    {"\\shpfblwtxt", amSave, 0},
    {"\\shpfhdr", amSave, 0},
    {"\\shpgrp", amSave, 0},
    {"\\shpinst", amSave, 0},
    {"\\shpleft", amSave, 0},
    {"\\shplid", amSave, 0},
    {"\\shplockanchor", amSave, 0},
    {"\\shppict", amSaveBlock, 0},
    {"\\shpright", amSave, 0},
    {"\\shprslt", amSave, 0},
    {"\\shptop", amSave, 0},
    {"\\shptxt", amSave, 0},
    {"\\shpwr", amSave, 0},
    {"\\shpwrk", amSave, 0},
    {"\\shpz", amSave, 0},
    {"\\sl", amSave, 0},
    {"\\slmult", amSave, 0},
    {"\\sn", amSave, 0},
    {"\\softcol", amSave, 0},
    {"\\softlheight", amSave, 0},
    {"\\softline", amSave, 0},
    {"\\softpage", amSave, 0},
    {"\\sp", amSave, 0},
    {"\\strike", amSave, 0},
    {"\\striked", amSave, 0},
    {"\\stylesheet", amReadBlockRun, 5},
    {"\\sub", amSave, 0},
    {"\\subdocument", amSkip, 0},
    {"\\super", amSave, 0},
    {"\\sv", amSave, 0},
    {"\\svb", amSave, 0},
    {"\\tab", amSave, 0},
    {"\\tb", amSave, 0},
    {"\\tblrsid", amSkip, 0},
    {"\\tcelld", amSkipInTable, 0},
    {"\\themedata", amSkipBlock, 0},
    {"\\time", amSave, 0},
    {"\\tldot", amSave, 0},
    {"\\tleq", amSave, 0},
    {"\\tlhyph", amSave, 0},
    {"\\tlth", amSave, 0},
    {"\\tlul", amSave, 0},
    {"\\tqc", amSave, 0},
    {"\\tqdec", amSave, 0},
    {"\\tqr", amSave, 0},
    {"\\trautofit", amSkipInTable, 0},
    {"\\trbrdrb", amSkipInTable, 0},
    {"\\trbrdrh", amSkipInTable, 0},
    {"\\trbrdrl", amSkipInTable, 0},
    {"\\trbrdrr", amSkipInTable, 0},
    {"\\trbrdrt", amSkipInTable, 0},
    {"\\trbrdrv", amSkipInTable, 0},
    {"\\trftswidth", amSkipInTable, 0},
    {"\\trftswidtha", amSkipInTable, 0},
    {"\\trftswidthb", amSkipInTable, 0},
    {"\\trgaph", amSkipInTable, 0},
    {"\\trhdr", amSkipInTable, 0},
    {"\\trkeep", amSkipInTable, 0},
    {"\\trleft", amSkipInTable, 0},
    {"\\trowd", amSkipInTable, 0},
    {"\\trpaddfl", amSkipInTable, 0},
    {"\\trpaddfr", amSkipInTable, 0},
    {"\\trpaddl", amSkipInTable, 0},
    {"\\trpaddr", amSkipInTable, 0},
    {"\\trqc", amSkipInTable, 0},
    {"\\trql", amSkipInTable, 0},
    {"\\trqr", amSkipInTable, 0},
    {"\\trrh", amSkipInTable, 0},
    {"\\trwwidth", amSkipInTable, 0},
    {"\\trwwidtha", amSkipInTable, 0},
    {"\\trwwidthb", amSkipInTable, 0},
    {"\\ts", amSaveChange, 19},
    {"\\tx", amSave, 0},
    {"\\u", amSave, 0},
    {"\\uc", amSave, 0},
    {"\\ud", amSave, 0},
    {"\\ul", amSave, 0},
    {"\\ulc", amSaveChange, 8},
    {"\\uld", amSave, 0},
    {"\\uldash", amSave, 0},
    {"\\uldashd", amSave, 0},
    {"\\uldashdd", amSave, 0},
    {"\\uldb", amSave, 0},
    {"\\ulhair", amSave, 0},
    {"\\ulhwave", amSave, 0},
    {"\\ulldash", amSave, 0},
    {"\\ulnone", amSave, 0},
    {"\\ulth", amSave, 0},
    {"\\ulthd", amSave, 0},
    {"\\ulthdash", amSave, 0},
    {"\\ulthdashd", amSave, 0},
    {"\\ulthdashdd", amSave, 0},
    {"\\ulthldash", amSave, 0},
    {"\\ululdbwave", amSave, 0},
    {"\\ulw", amSave, 0},
    {"\\ulwave", amSave, 0},
    {"\\up", amSave, 0},
    {"\\upr", amSave, 0},
    {"\\v", amSave, 0},
    {"\\viewkind", amSkip, 0},
    {"\\viewscale", amSkip, 0},
    {"\\viewzk", amSkip, 0},
    {"\\webhidden", amSave, 0},
    {"\\wgrffmtfilter", amSkipBlock, 0},
    {"\\widctlpar", amSave, 0},
    {"\\widowctrl", amSkip, 0},
    {"\\wpeqn", amSave, 0},
    {"\\writereservhash", amSkipBlock, 0},
    {"\\xform", amSkipBlock, 0},
    {"\\xmlattr", amSkip, 0},
    {"\\xmlattrname", amSkipBlock, 0},
    {"\\xmlattrns", amSkip, 0},
    {"\\xmlattrvalue", amSkipBlock, 0},
    {"\\xmlclose", amSkipBlock, 0},
    {"\\xmlname", amSkipBlock, 0},
    {"\\xmlns", amSkip, 0},
    {"\\xmlnstbl", amSkipBlock, 0},
    {"\\xmlopen", amSkipBlock, 0},
    {"\\xmlsdttcell", amSkip, 0},
    {"\\xmlsdttpara", amSkip, 0},
    {"\\xmlsdttregular", amSkip, 0},
    {"\\xmlsdttrow", amSkip, 0},
    {"\\xmlsdttunknown", amSkip, 0},
    {"\\zwbo", amSave, 0},
    {"\\zwj", amSave, 0},
    {"\\zwnbo", amSave, 0},
    {"\\zwnj", amSave, 0},
};
constexpr int kwcount = int(sizeof(kwtable) / sizeof(kwtable[0]));

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits at p, read without overflow (capped).
int DigitsValue(const QByteArray& s, int p, int* end) {
  long long v = 0;
  while (p < s.size() && IsDigit(s.at(p))) {
    if (v < 1000000000LL) v = v * 10 + (s.at(p) - '0');
    ++p;
  }
  if (end) *end = p;
  return int(v);
}

QByteArray Num(int n) { return QByteArray::number(n); }

// Position after the group whose depth is depth0 at from, -1 when the group
// does not close. A backslash escapes the byte after it, and the data of a
// \bin word is passed over whole, so neither can open or close a group.
int64_t GroupEndFrom(const QByteArray& s, int64_t from, int depth0) {
  int depth = depth0;
  const int64_t n = s.size();
  int64_t p = from;
  while (p < n) {
    const char c = s.at(p);
    if (c == '\\') {
      if (p + 4 < n && s.at(p + 1) == 'b' && s.at(p + 2) == 'i' && s.at(p + 3) == 'n' && IsDigit(s.at(p + 4))) {
        int64_t q = p + 4;
        long long count = 0;
        while (q < n && IsDigit(s.at(q))) {
          if (count < (1LL << 40)) count = count * 10 + (s.at(q) - '0');
          ++q;
        }
        if (q < n && s.at(q) == ' ') ++q;
        p = q + count;
        continue;
      }
      p += 2;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return p + 1;
    }
    ++p;
  }
  return -1;
}

// The inner groups of a table group, each from its brace to the matching one.
QList<QByteArray> InnerGroups(const QByteArray& g) {
  QList<QByteArray> r;
  int64_t p = 1;
  while (p < g.size()) {
    const char c = g.at(p);
    if (c == '\\') {
      p += 2;
      continue;
    }
    if (c == '{') {
      const int64_t e = GroupEndFrom(g, p, 0);
      if (e < 0) break;
      r.append(g.mid(p, e - p));
      p = e;
      continue;
    }
    ++p;
  }
  return r;
}

// Replaces the number after word (followed directly by digits) through map,
// at every occurrence or at the first only.
template <typename Map>
QByteArray RenumberWord(const QByteArray& text, const char* word, bool all, Map map) {
  const int wl = int(std::strlen(word));
  QByteArray out;
  int p = 0;
  bool done = false;
  while (p < text.size()) {
    if (!done && text.mid(p, wl) == word && p + wl < text.size() && IsDigit(text.at(p + wl))) {
      int e = 0;
      const int n = DigitsValue(text, p + wl, &e);
      out += word + Num(map(n));
      p = e;
      if (!all) done = true;
      continue;
    }
    out += text.at(p);
    ++p;
  }
  return out;
}

}  // namespace

const TRPkwAction* RpFindKeyWord(const QByteArray& word) {
  int lo = 0, hi = kwcount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const int c = std::strcmp(kwtable[mid].n, word.constData());
    if (c == 0) return &kwtable[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

int RpKeyWordCount() { return kwcount; }

// ---------------------------------------------------------------------------
// Number maps

void TRPReplTable::AddRepl(int vrepl, int vnew) {
  FRepl.push_back({vrepl, vnew});
  FReplSorted = false;
}

void TRPReplTable::SortReplTable() {
  std::stable_sort(FRepl.begin(), FRepl.end(), [](const TRPReplCell& a, const TRPReplCell& b) { return a.old < b.old; });
  FReplSorted = true;
}

int TRPReplTable::Old2New(int n) {
  if (FRepl.empty()) return n;
  if (!FReplSorted) SortReplTable();
  auto it = std::lower_bound(FRepl.begin(), FRepl.end(), n,
                             [](const TRPReplCell& c, int v) { return c.old < v; });
  return it != FRepl.end() && it->old == n ? it->nw : n;
}

// ---------------------------------------------------------------------------
// Fonts

bool TRPFontStrings::Split(const QByteArray& s, int& n, QByteArray& text) {
  if (s.size() <= 5 || !s.startsWith("{\\f") || !IsDigit(s.at(3)) || !s.endsWith('}')) return false;
  int e = 0;
  n = DigitsValue(s, 3, &e);
  text = s.mid(e);
  return true;
}

bool TRPFontStrings::Add(const QByteArray& s) {
  int n = 0;
  QByteArray text;
  if (!Split(s, n, text)) return false;
  FStrings.push_back({n, text});
  FHighNumber = std::max(FHighNumber, n);
  return true;
}

bool TRPFontStrings::AddNew(const QByteArray& s) {
  int n = 0;
  QByteArray text;
  if (!Split(s, n, text)) return false;
  const int i = FindNumber(text);
  int nw;
  if (i >= 0) {
    nw = FStrings[size_t(i)].n;
  } else {
    nw = ++FHighNumber;
    FStrings.push_back({nw, text});
  }
  AddRepl(n, nw);
  return true;
}

void TRPFontStrings::AddFromList(const QList<QByteArray>& list) {
  for (const QByteArray& s : list) Add(s);
}

int TRPFontStrings::FindNumber(const QByteArray& text) const {
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (FStrings[i].text == text) return int(i);
  return -1;
}

QByteArray TRPFontStrings::GetString(int i) const {
  const TRPFontStr& f = FStrings[size_t(i)];
  return "{\\f" + Num(f.n) + f.text;
}

// ---------------------------------------------------------------------------
// Colours

bool TRPColorStrings::Add(const QByteArray& s) {
  if (!s.endsWith(';')) return false;
  FStrings.push_back(s);
  return true;
}

bool TRPColorStrings::AddNew(int oldnumber, const QByteArray& s) {
  if (!s.endsWith(';')) return false;
  int i = FindNumber(s);
  if (i < 0) {
    FStrings.push_back(s);
    i = int(FStrings.size()) - 1;
  }
  AddRepl(oldnumber, i);
  return true;
}

int TRPColorStrings::FindNumber(const QByteArray& s) const {
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (FStrings[i] == s) return int(i);
  return -1;
}

// ---------------------------------------------------------------------------
// Styles

QByteArray TRPStyleStrings::Clean(const QByteArray& s) {
  QByteArray r;
  r.reserve(s.size());
  for (char c : s)
    if (uint8_t(c) >= 32) r += c;
  return r;
}

// An entry whose style word has no number (such as one that begins with
// \sa or \sb) is taken as an entry without a style word rather than failing
// the whole document.
QByteArray TRPStyleStrings::CutNumber(QByteArray& s, int& tp) {
  if (s.size() <= 5) {
    tp = 0;
    return "0";
  }
  int from = -1;
  if (s.at(1) == '\\' && s.at(2) == 's' && IsDigit(s.at(3))) {
    tp = 1;
    from = 3;
  } else {
    const QByteArray five = s.mid(1, 5), three = s.mid(1, 3);
    if (five == "\\*\\cs") tp = 2, from = 6;
    else if (five == "\\*\\ds") tp = 3, from = 6;
    else if (five == "\\*\\ts") tp = 4, from = 6;
    else if (three == "\\cs") tp = 2, from = 4;
    else if (three == "\\ds") tp = 3, from = 4;
    else if (three == "\\ts") tp = 4, from = 4;
    if (from >= 0 && (from >= s.size() || !IsDigit(s.at(from)))) from = -1;
  }
  if (from < 0) {
    tp = 1;
    s = s.mid(1);
    return "0";
  }
  int e = from;
  while (e < s.size() && IsDigit(s.at(e))) ++e;
  const QByteArray num = s.mid(from, e - from);
  s = s.mid(e);
  return num;
}

bool TRPStyleStrings::Add(const QByteArray& entry) {
  QByteArray s = Clean(entry);
  if (s.size() <= 5 || !s.startsWith('{') || !s.endsWith(";}")) return false;
  int tp = 0;
  const int n = DigitsValue(CutNumber(s, tp), 0, nullptr);
  FStrings.push_back({n, tp, s, false});
  FHighNumber = std::max(FHighNumber, n);
  return true;
}

bool TRPStyleStrings::AddNew(const QByteArray& entry) {
  QByteArray s = Clean(entry);
  if (s.size() <= 5 || !s.startsWith('{') || !s.endsWith(";}")) return false;
  int tp = 0;
  const int n = DigitsValue(CutNumber(s, tp), 0, nullptr);
  bool matchable = !s.contains("\\sbasedon") && !s.contains("\\slink");
  const int sn = s.indexOf("\\snext");
  if (matchable && sn >= 0) {
    int e = 0;
    const bool digits = sn + 6 < s.size() && IsDigit(s.at(sn + 6));
    matchable = digits && DigitsValue(s, sn + 6, &e) == n;
  }
  const int i = matchable ? FindNumber(s) : -1;
  int nw;
  if (i >= 0) {
    nw = FStrings[size_t(i)].n;
  } else {
    nw = ++FHighNumber;
    FStrings.push_back({nw, tp, s, true});
  }
  AddRepl(n, nw);
  return true;
}

int TRPStyleStrings::FindNumber(const QByteArray& text) const {
  auto key = [](const QByteArray& t, bool& has) {
    const int p = t.indexOf("\\snext");
    has = p >= 0;
    if (!has) return t;
    int e = p + 6;
    while (e < t.size() && IsDigit(t.at(e))) ++e;
    return t.left(p) + t.mid(e);
  };
  bool h1 = false;
  const QByteArray k1 = key(text, h1);
  for (size_t i = 0; i < FStrings.size(); ++i) {
    bool h2 = false;
    const QByteArray k2 = key(FStrings[i].text, h2);
    if (h1 == h2 && k1 == k2) return int(i);
  }
  return -1;
}

void TRPStyleStrings::CorrectNewStyles() {
  for (TRPStyleStr& st : FStrings) {
    if (!st.isNew) continue;
    QByteArray t = st.text;
    t = RenumberWord(t, "\\f", true, [&](int n) { return FOwnerRPS->FontTable().Old2New(n); });
    t = RenumberWord(t, "\\cf", true, [&](int n) { return FOwnerRPS->ColorTable().Old2New(n); });
    for (const char* w : {"\\snext", "\\sbasedon", "\\slink"})
      t = RenumberWord(t, w, false, [&](int n) { return Old2New(n); });
    st.text = t;
    st.isNew = false;
  }
}

QByteArray TRPStyleStrings::GetString(int i) const {
  const TRPStyleStr& st = FStrings[size_t(i)];
  switch (st.t) {
    case 1: return "{\\s" + Num(st.n) + st.text;
    case 2: return "{\\*\\cs" + Num(st.n) + st.text;
    case 3: return "{\\ds" + Num(st.n) + st.text;
    case 4: return "{\\*\\ts" + Num(st.n) + st.text;
    default: return "{" + st.text;
  }
}

// ---------------------------------------------------------------------------
// The reader

TRpStream::TRpStream(TRpBaseRTFReport* Owner, const QByteArray& Source)
    : FStream(Source), FOwner(Owner), FSize(Source.size()), FStyleTable(this) {}

int64_t TRpStream::Pop() {
  if (FPositionStack.empty()) return -1;
  const int64_t p = FPositionStack.back();
  FPositionStack.pop_back();
  return p;
}

TRPkwType TRpStream::ReadNext() {
  FLastRead.clear();
  FLastKey.clear();
  FLastParam.clear();
  FLastDelimeter.clear();
  if (FPos >= FSize) return kwNone;
  const int64_t end = std::min<int64_t>(FPos + 100, FSize);
  const char* s = FStream.constData();
  const char c = s[FPos];
  TRPkwType kw;
  if (c == 0) return kwNone;
  if (c == '{') {
    kw = kwOpen;
    FLastRead = "{";
  } else if (c == '}') {
    kw = kwClose;
    FLastRead = "}";
  } else if (c == '\\') {
    if (FPos + 1 >= end) return kwNone;
    const char n = s[FPos + 1];
    if (IsLetter(n)) {
      int64_t p = FPos + 1;
      while (p < end && IsLetter(s[p])) ++p;
      FLastKey = FStream.mid(FPos, p - FPos);
      const int64_t ps = p;
      if (p < end && s[p] == '-') ++p;
      while (p < end && IsDigit(s[p])) ++p;
      FLastParam = FStream.mid(ps, p - ps);
      if (p < end && s[p] == ' ') {
        FLastDelimeter = " ";
        ++p;
      }
      FLastRead = FStream.mid(FPos, p - FPos);
      kw = kwKeyWord;
    } else if (n == '\'') {
      if (FPos + 4 > end) return kwNone;
      FLastRead = FStream.mid(FPos, 4);
      kw = kwHexChar;
    } else if (n == '*') {
      FLastRead = "\\*";
      kw = kwKeyDest;
    } else if (n == '-' || n == '\\' || n == '_' || n == '{' || n == '}' || n == '~') {
      FLastRead = FStream.mid(FPos, 2);
      kw = kwKeyChar;
    } else {
      return kwNone;
    }
  } else {
    FLastRead = FStream.mid(FPos, 1);
    kw = kwChar;
  }
  FPos += FLastRead.size();
  return kw;
}

void TRpStream::Write(const QByteArray& s) {
  FOut += FPreWrite;
  FOut += s;
  FPreWrite.clear();
}

int TRpStream::Param() const { return StrToInt(QString::fromLatin1(FLastParam)); }

bool TRpStream::Process() {
  if (!FOutStream) return false;
  FOutBase = FOutStream->pos();
  FOut.clear();
  for (;;) {
    Fkw = ReadNext();
    switch (Fkw) {
      case kwNone: {
        // Groups of the value whose brace was written are closed, so that a
        // value cut short cannot leave the document's own groups unbalanced.
        size_t open = FPositionStack.size();
        if (open > 0 && FPreWrite.startsWith('{')) --open;
        FPreWrite.clear();
        FOut += QByteArray(int(open), '}');
        FOutStream->write(FOut);
        FOut.clear();
        return true;
      }
      case kwOpen:
        Push(FPos - 1);
        Write(QByteArray());
        FPreWrite = "{";
        break;
      case kwClose:
        Pop();
        Write("}");
        break;
      case kwKeyDest:
        FPreWrite += "\\*";
        break;
      case kwKeyWord:
        ProcessKeyWord();
        break;
      default:
        Write(FLastRead);
        break;
    }
  }
}

void TRpStream::ProcessKeyWord() {
  const TRPkwAction* act = RpFindKeyWord(FLastKey.toLower());
  const TRPkwActionMethod am = act ? act->a : amSkip;
  const int proc = act ? act->proc : 0;
  const bool inTable = FOwner && FOwner->InTable();
  switch (am) {
    case amSkip:
      // An unknown word that opens an ignorable group ("{\*\word ...}")
      // takes its group with it, so that its content never shows as text.
      if (!act && FPreWrite == "{\\*") {
        const int64_t start = Pop();
        const int64_t end = start < 0 ? -1 : GroupEndFrom(FStream, start, 0);
        if (end >= 0) {
          FPreWrite.clear();
          FPos = end;
          return;
        }
        if (start >= 0) Push(start);
      }
      if (FLastDelimeter == " ") Write("\r");
      return;
    case amSave:
      Write(FLastRead);
      return;
    case amSaveChange: {
      QByteArray w;
      switch (proc) {
        case 6: w = "\\f" + Num(FFontTable.Old2New(Param())); break;
        case 7: w = "\\cb" + Num(FColorTable.Old2New(Param())); break;
        case 8: w = FLastKey + Num(FColorTable.Old2New(Param())); break;
        case 9: w = "\\s" + Num(FStyleTable.Old2New(Param())); break;
        case 10: w = "\\cs" + Num(FStyleTable.Old2New(Param())); break;
        case 11: w = "\\ds" + Num(FStyleTable.Old2New(Param())); break;
        case 12: w = "\\plain\\f" + FNewDefFont; break;
        case 13: w = "\\highlight" + Num(FColorTable.Old2New(Param())); break;
        case 14: w = inTable ? "\\line" : "\\row"; break;
        case 15: w = "\\pnf" + Num(FFontTable.Old2New(Param())); break;
        case 16: w = inTable ? "\\pard\\intbl" : "\\pard"; break;
        case 17:
          if (inTable) return;
          w = FLastKey + Num(FColorTable.Old2New(Param()));
          break;
        case 19: w = "\\ts" + Num(FStyleTable.Old2New(Param())); break;
        default: return;
      }
      Write(w + FLastDelimeter);
      return;
    }
    case amSaveRun:
      if (proc == 18) {
        Write(QByteArray());
        FLastParPosition = OutPos();
        FLastParDelimeter = FLastDelimeter;
        Write("\\par" + FLastDelimeter);
      } else if (proc == 3) {
        // Binary data is carried over as it stands, so that its bytes are
        // never taken for braces or control words.
        long long count = 0;
        for (char c : FLastParam) {
          if (!IsDigit(c)) continue;
          if (count < (1LL << 40)) count = count * 10 + (c - '0');
        }
        if (FLastParam.startsWith('-')) count = 0;
        const int64_t take = std::min<int64_t>(count, FSize - FPos);
        Write(FLastRead + FStream.mid(FPos, take));
        FPos += take;
      }
      return;
    case amSkipRun:
      if (proc == 1) FDefFont = FLastParam;
      return;
    case amSkipBlock: case amSaveBlock: case amReadBlockRun: {
      const int64_t start = Pop();
      if (start < 0) return;
      // Whether the group's brace is still held back, or something of the
      // group has already been written before this word.
      const bool pending = FPreWrite.startsWith('{');
      const int64_t end = pending ? GroupEndFrom(FStream, start, 0) : GroupEndFrom(FStream, FPos, 1);
      if (end < 0) {
        // A group that does not close stays where it is and is read on.
        Push(start);
        return;
      }
      if (am == amReadBlockRun) {
        const QByteArray g = FStream.mid(start, GroupEndFrom(FStream, start, 0) - start);
        if (proc == 2) ReadFontTable(g);
        else if (proc == 4) ReadColorTable(g);
        else if (proc == 5) ReadStyleSheet(g);
      }
      if (pending) {
        FPreWrite.clear();
        if (am == amSaveBlock) Write(FStream.mid(start, end - start));
      } else if (am == amSaveBlock) {
        Write(FStream.mid(FPos, end - FPos));
      } else {
        Write("}");
      }
      FPos = end;
      return;
    }
    case amSkipInTable:
      // A dropped word ended by a blank leaves a carriage return, so that
      // the word before it does not run into the text after it.
      if (!inTable) Write(FLastRead);
      else if (FLastDelimeter == " ") Write("\r");
      return;
  }
}

void TRpStream::ReadFontTable(const QByteArray& g) {
  if (g.size() <= 16) return;
  for (const QByteArray& e : InnerGroups(g)) FFontTable.AddNew(e);
  const int def = FDefFont.isEmpty() ? 0 : StrToInt(QString::fromLatin1(FDefFont));
  FNewDefFont = Num(FFontTable.Old2New(def));
}

void TRpStream::ReadColorTable(const QByteArray& g) {
  if (g.size() <= 11) return;
  int n = 0;
  QByteArray entry;
  for (int64_t p = 10; p < g.size(); ++p) {
    const char c = g.at(p);
    // Line breaks carry no meaning inside a colour entry.
    if (c == '\r' || c == '\n') continue;
    entry += c;
    if (c == ';') {
      FColorTable.AddNew(n++, entry);
      entry.clear();
    }
  }
}

void TRpStream::ReadStyleSheet(const QByteArray& g) {
  if (g.size() <= 17) return;
  for (const QByteArray& e : InnerGroups(g)) FStyleTable.AddNew(e);
  FStyleTable.CorrectNewStyles();
}

// ---------------------------------------------------------------------------
// Entry routines

void WrStream(QIODevice* SOut, const QString& s) {
  if (SOut) SOut->write(Cp1252::fromUnicode(s));
}

void InsertRtfBytes(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QByteArray& Rtf, bool Par) {
  TRpStream rs(Sender, Rtf);
  rs.SetOutStream(OutputStream);
  QList<QByteArray> fonts;
  for (const QString& e : Sender->RTFFont()) fonts.append(Cp1252::fromUnicode(e));
  rs.FontTable().AddFromList(fonts);
  for (const QString& e : Sender->RTFColor()) rs.ColorTable().Add(Cp1252::fromUnicode(e));
  for (const QString& e : Sender->RTFStyle()) rs.StyleTable().Add(Cp1252::fromUnicode(e));
  rs.Process();
  QStringList f, c, s;
  for (int i = 0; i < rs.FontTable().Count(); ++i) f.append(Cp1252::toUnicode(rs.FontTable().GetString(i)));
  for (int i = 0; i < rs.ColorTable().Count(); ++i) c.append(Cp1252::toUnicode(rs.ColorTable().GetString(i)));
  for (int i = 0; i < rs.StyleTable().Count(); ++i) s.append(Cp1252::toUnicode(rs.StyleTable().GetString(i)));
  Sender->SetRTFTables(f, c, s);
  if (Par && OutputStream && rs.LastParPosition() >= 0) {
    const qint64 here = OutputStream->pos();
    OutputStream->seek(rs.LastParPosition());
    OutputStream->write(QByteArray(4 + rs.LastParDelimeter().size(), '\r'));
    OutputStream->seek(here);
  }
}

void InsertRtfMemo(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QString& RtfContent) {
  InsertRtfBytes(Sender, OutputStream, Cp1252::fromUnicode(RtfContent), false);
}

void InsertRtfMemoPar(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QString& RtfContent) {
  InsertRtfBytes(Sender, OutputStream, Cp1252::fromUnicode(RtfContent), true);
}

static QByteArray ReadWhole(QIODevice* s) {
  if (!s) return QByteArray();
  s->seek(0);
  return s->readAll();
}

void InsertRtfMemoStream(TRpBaseRTFReport* Sender, QIODevice* OutputStream, QIODevice* RtfStream) {
  InsertRtfBytes(Sender, OutputStream, ReadWhole(RtfStream), false);
}

void InsertRtfMemoStreamPar(TRpBaseRTFReport* Sender, QIODevice* OutputStream, QIODevice* RtfStream) {
  InsertRtfBytes(Sender, OutputStream, ReadWhole(RtfStream), true);
}

// The engine's writer of FRTF values.
void TRpRTF::InsertRtfValue(const QByteArray& rtf, const TRpFieldFormat&) {
  InsertRtfBytes(this, FOutf, rtf, !HasOption(eoKeepFrtfPar));
}
