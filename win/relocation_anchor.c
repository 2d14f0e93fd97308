/* One absolute address in the DLL's data, so that the linker writes a base relocation section.
 *
 * The 64-bit DLL's code addresses everything relative to the instruction pointer, and its
 * tables hold image-relative addresses, so nothing in it needs fixing up when it is loaded
 * elsewhere. GNU ld then writes no .reloc section at all, and Windows does not move an image
 * that has none: DYNAMIC_BASE alone would leave the DLL at its preferred base in every process.
 * This pointer gives the section one entry. Nothing reads it and it is not exported. */
static const void *const relocation_anchor __attribute__((used)) = &relocation_anchor;
