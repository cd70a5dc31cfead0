/* Code that every run of the static supervisor executes but that the linker
   places at the end of the text by default: _init (.init), run at start-up,
   and the call stubs of the ifunc'd string functions (.iplt), run on every
   memcpy or strlen. Placed before .text, they lie beside the functions that
   the order file (cmake/order/<arch>.txt) puts at its start. */
SECTIONS {
  .init : { KEEP (*(SORT_NONE(.init))) }
  .iplt : { *(.iplt) }
} INSERT BEFORE .text;
