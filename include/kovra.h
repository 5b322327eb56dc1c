/*
 * kovra.h - drive a KOVRA USB guiding adapter: four guide-direction lines
 * (RA minus, RA plus, Dec minus, Dec plus) and a two-colour LED.
 *
 * Every function works on one process-wide adapter, bound by KOVRA_Open.
 * Functions that return unsigned char return 1 on success and 0 on failure;
 * there is no other report of failure.
 *
 * Commands change the library's copy of the adapter's output state first and
 * then send the whole state to the adapter. When the send fails (no adapter
 * bound, or the write failed), the copy keeps the change.
 *
 * Status calls read the adapter's own state (two input reports 300 ms apart),
 * make it the library's copy, and write the requested codes through the
 * pointers given. On failure they write nothing. A null pointer is skipped.
 *
 * Threads: the library keeps no lock and starts no thread. Serve it from one
 * thread at a time; calls must not overlap.
 */
#ifndef KOVRA_H
#define KOVRA_H

#include <stdint.h>

#if defined(_WIN32)
   /* The DLL's exports are those of HarrowfenKOVRA_DLL.def, plain names with
      fixed ordinals: a dllexport here would export the decorated __stdcall
      names (KOVRA_Open@0) besides them. */
#  define KOVRA_API
#  if defined(_M_IX86) || defined(__i386__)
#    define KOVRA_CALL __stdcall
#  else
#    define KOVRA_CALL
#  endif
#else
#  if defined(KOVRA_BUILDING_LIBRARY)
#    define KOVRA_API __attribute__((visibility("default")))
#  else
#    define KOVRA_API
#  endif
#  define KOVRA_CALL
#endif

/* DirectionCode: the state of one guide-direction line. */
#define KOVRA_DEASSERTED 1
#define KOVRA_ASSERTED 2

/* LedCode: the whole LED field. */
#define KOVRA_LED_OFF_GREEN 1 /* unlit, green selected */
#define KOVRA_LED_OFF_RED 2   /* unlit, red selected */
#define KOVRA_LED_GREEN 3     /* lit green */
#define KOVRA_LED_RED 4       /* lit red */

#ifdef __cplusplus
extern "C" {
#endif

/* Scans the first 45 HID interfaces and binds the last adapter found, loading
   its state. Returns 1 when an adapter was bound by this call, else 0. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_Open(void);
/* Releases the adapter without sending it anything: lines stay as last sent. */
KOVRA_API void KOVRA_CALL KOVRA_Close(void);
/* Sets the state to 0x30 (LED lit red, all lines deasserted) and sends it. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_Reset(void);
/* Asserts RA minus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAMAssert(void);
/* Deasserts RA minus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAMDeassert(void);
/* Asserts RA plus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAPAssert(void);
/* Deasserts RA plus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAPDeassert(void);
/* Asserts Dec minus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecMAssert(void);
/* Deasserts Dec minus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecMDeassert(void);
/* Asserts Dec plus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecPAssert(void);
/* Deasserts Dec plus and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecPDeassert(void);
/* Deasserts all four lines, keeps the LED, and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_AllDirDeassert(void);
/* Lights the LED in its selected colour and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDOn(void);
/* Unlights the LED, keeping its colour, and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDOff(void);
/* Selects red, leaving the LED lit or unlit, and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDRed(void);
/* Selects green, leaving the LED lit or unlit, and sends the state. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDGreen(void);
/* Applies four DirectionCodes and one LedCode in order (other values leave
   their field alone) and sends the state once, even if nothing changed. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_SetAll(int32_t ram, int32_t rap, int32_t decM,
                                                int32_t decP, int32_t led);
/* Reads the adapter's state; writes RA minus as a DirectionCode. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAMStatus(int32_t *ram);
/* Reads the adapter's state; writes RA plus as a DirectionCode. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_RAPStatus(int32_t *rap);
/* Reads the adapter's state; writes Dec minus as a DirectionCode. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecMStatus(int32_t *decM);
/* Reads the adapter's state; writes Dec plus as a DirectionCode. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_DecPStatus(int32_t *decP);
/* Reads the adapter's state; writes the LED as a LedCode. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_LEDStatus(int32_t *led);
/* Reads the adapter's state once; writes the four lines and the LED. */
KOVRA_API unsigned char KOVRA_CALL KOVRA_Status(int32_t *ram, int32_t *rap, int32_t *decM,
                                                int32_t *decP, int32_t *led);

#ifdef __cplusplus
}
#endif

#endif /* KOVRA_H */
