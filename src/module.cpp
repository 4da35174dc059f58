/* The module itself is linked whole from the subsystem libraries; this unit
 * only gives the shared library a translation unit of its own. */
