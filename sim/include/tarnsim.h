/* Control API of the board simulator.
 *
 * Both simulator fronts (the D2XX library libftd2xx.so and the libusb-1.0 library) export these
 * functions beside their own API, so an in-process test links the front it drives and steers the
 * simulated boards through this header. Out-of-process runs configure the simulator with the file
 * named by the environment variable TARNSIM_CONFIG instead (see sim/README.md).
 *
 * Every function is safe to call at any time; board ids are those returned by tsim_add_board.
 * Functions returning int give 0 on success and -1 for an unknown board or bad argument.
 */
#ifndef TARNSIM_H
#define TARNSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TSIM_API __declspec(dllexport)
#else
#define TSIM_API __attribute__((visibility("default")))
#endif

/* ---- Boards -------------------------------------------------------------------------------- */

/* Kinds of FTDI bridge the simulator presents. */
enum tsim_bridge {
    TSIM_FT2232H = 0, /* two interfaces, "A" and "B": the Tarn board's bridge */
    TSIM_FT4232H = 1, /* four interfaces, "A" to "D" */
    TSIM_FT232R = 2   /* one interface, no MPSSE: another FTDI device on the bus */
};

typedef struct tsim_board_config {
    enum tsim_bridge bridge;
    const char* product;    /* USB product string; NULL: "Tarn Artix 7 FPGA Module" (FT4232H:
                               "Quad RS232-HS", FT232R: "FT232R USB UART"); at most 61 characters */
    const char* serial;     /* USB serial number; NULL: a generated one; at most 14 characters */
    const char* chip;       /* flash chip profile name (tsim_chip_name); NULL: the first profile */
    int cs_pin;             /* ADBUS pin wired to the flash chip select, 3 to 6; 0 or negative: 3 */
    const char* flash_file; /* NULL, or a file that holds the flash contents across runs */
} tsim_board_config;

/* Removes every board, clears trace, history, faults and statistics, and sets the clock to 0. */
TSIM_API void tsim_reset(void);
/* Plugs in a board at the end of the bus; returns its id (>= 0) or -1. */
TSIM_API int tsim_add_board(const tsim_board_config* config);
/* Plugs in a default Tarn board (FT2232H, default product, default chip) with this serial. */
TSIM_API int tsim_add_tarn_board(const char* serial);
/* Unplugs a board: open handles on it fail from now on and it leaves the device list. */
TSIM_API int tsim_unplug(int board);
/* Number of boards plugged in. */
TSIM_API int tsim_board_count(void);
/* Plugs in the boards of a configuration file (format in sim/README.md) and applies its pacing;
 * returns the number of boards added, or -1 when the file cannot be read. Lines that cannot be
 * understood are reported on stderr and skipped. */
TSIM_API int tsim_load_config(const char* path);

/* ---- Flash chip profiles ------------------------------------------------------------------- */

/* How a family's status register bits are laid out (which are one-time, which lock the registers).
 * Which part of the array they protect is each profile's datasheet table, row by row
 * (sim/core/protection_rows.cpp); a combination no row lists protects the whole chip. Program and
 * erase commands that touch a protected byte are not carried out (a chip erase while any byte is
 * protected neither). Status writes are not carried out while the write-protect pin is low and the
 * status register's top bit (SRP, SRWD) is set, nor while Winbond's SRL (GigaDevice's SRP1) or
 * Spansion's FREEZE is set (both hold until power-down). */
enum tsim_protection {
    /* Winbond: status 1 BP0-BP2 (bits 2-4), TB (5), SEC (6), SRP (7); status 2 (read 0x35,
     * written by 0x31 or as the second data byte of 0x01) SRL (bit 0), QE (1), LB1-3 (3-5, set
     * only), CMP (6); status 3 (read 0x15, written 0x11) with WPS (2) where the profile has it. */
    TSIM_PROTECT_WINBOND = 0,
    /* Micron: status BP0-BP2 (bits 2-4), TB (5), BP3 (6), SRWD (7). No second register. */
    TSIM_PROTECT_MICRON = 1,
    /* Macronix: status BP0-BP3 (bits 2-5), QE (6), SRWD (7); configuration register (read 0x15,
     * written as the second data byte of 0x01) with TB (bit 3, set only); a security register
     * (read 0x2B) with WPSEL (bit 7) where the profile has it. */
    TSIM_PROTECT_MACRONIX = 2,
    /* Spansion: status 1 BP0-BP2 (bits 2-4), E_ERR (5) and P_ERR (6, read only), SRWD (7);
     * configuration register 1 (read 0x35, written as the second data byte of 0x01) with TBPROT
     * (bit 5), BPNV (3) and TBPARM (2), all set only, and FREEZE (0), set until power-down. */
    TSIM_PROTECT_SPANSION = 3
};

/* How write status (0x01) takes its data bytes. */
enum tsim_status_write {
    /* One byte writes status 1 and leaves the second register as it is; a second byte writes
     * the second register (on a profile without one it is ignored). */
    TSIM_STATUS_WRITE_ONE_OR_TWO = 0,
    /* Exactly one data byte: with more, chip select did not rise on the byte the chip expects
     * and the command is not carried out. The second register, if any, has a command of its own. */
    TSIM_STATUS_WRITE_ONE_BYTE = 1
};

typedef struct tsim_chip {
    const char* name;        /* "W25Q128JV" */
    uint8_t jedec_id[3];     /* manufacturer, memory type, capacity */
    uint32_t size;           /* bytes */
    uint32_t page_size;      /* bytes */
    uint32_t sector_size;    /* bytes of one 0xD8 erase block */
    uint32_t page_program_us;   /* typical page program time */
    uint32_t sector_erase_us;   /* typical 0xD8 erase time */
    uint32_t bulk_erase_us;     /* typical chip erase time */
    uint32_t write_status_us;   /* typical write status register time */
    uint32_t subsector_erase_us; /* typical 0x20 erase time */
    enum tsim_protection protection; /* the status register layout */
    /* Read ID bytes 4 to 6 (extended_id_count 3), as some families answer; with 0 the three
     * JEDEC bytes repeat. */
    uint8_t extended_id[3];
    int extended_id_count;
    uint32_t subsector_size;  /* bytes of one 0x20 erase; 0: the chip does not take 0x20 */
    enum tsim_status_write status_write;
    uint8_t second_register_read;   /* opcode reading the second register (0x35, 0x15); 0: none */
    uint8_t second_register_write;  /* opcode writing it alone (0x31); 0: none */
    /* What read SFDP (0x5A, three address bytes, eight dummy clocks) answers from address 0;
     * 0xFF past its end. NULL: the chip has no SFDP and does not answer. */
    const uint8_t* sfdp;
    uint32_t sfdp_size;
} tsim_chip;

TSIM_API int tsim_chip_count(void);
TSIM_API int tsim_chip_get(int index, tsim_chip* out);
TSIM_API int tsim_board_chip(int board, tsim_chip* out);

/* ---- Flash contents ------------------------------------------------------------------------ */

/* Direct access to the flash array, outside the SPI protocol and costing no simulated time. */
TSIM_API int tsim_flash_read(int board, uint32_t address, void* out, size_t count);
TSIM_API int tsim_flash_write(int board, uint32_t address, const void* data, size_t count);
TSIM_API int tsim_flash_fill(int board, uint8_t value);

/* The flash's status registers: the first (bits 2-7; busy and write enable are the chip's own)
 * and the second as the profile has one (status 2, or the configuration register), else 0. Set
 * directly, as a board would come with them. */
TSIM_API int tsim_set_flash_status(int board, uint8_t status1, uint8_t status2);
TSIM_API int tsim_get_flash_status(int board, uint8_t* status1, uint8_t* status2);
/* The register whose bit hands protection to per-block locks, where the profile has one:
 * Winbond's status 3 (read 0x15, written 0x11; WPS is bit 2), Macronix's security register (read
 * 0x2B; WPSEL is bit 7). With the bit set every block is locked, as after power-up. Else 0. */
TSIM_API int tsim_set_flash_lock_select(int board, uint8_t value);
TSIM_API int tsim_get_flash_lock_select(int board, uint8_t* value);
/* Level of the flash's write-protect pin (WP#): 1 (not protecting) unless set to 0. */
TSIM_API int tsim_set_write_protect_pin(int board, int level);
/* The bytes the flash answers to read ID (0x9F), repeated while clocked: 1 to 8 of them, such as
 * a part of the same family with another ID or extended ID bytes. A count of 0 restores the
 * profile's three. */
TSIM_API int tsim_set_flash_id(int board, const uint8_t* id, size_t count);
/* What read SFDP (0x5A) answers instead of the profile's table, from address 0 (0xFF past its
 * end), such as a corrupt or cut-short table: size bytes, at most 64 KiB, copied. A table with
 * size 0 makes the flash answer no SFDP at all; NULL restores the profile's. */
TSIM_API int tsim_set_flash_sfdp(int board, const uint8_t* table, size_t size);
/* Array data read (0x03, 0x0B) with an SPI clock above hz comes out garbled, as from a chip
 * clocked beyond its limit; 0 (the default) sets no limit. */
TSIM_API int tsim_set_flash_max_read_hz(int board, uint32_t hz);

/* ---- Simulated time ------------------------------------------------------------------------ */

/* Simulated time since tsim_reset, in nanoseconds, on the calling thread's clock. Each thread has
 * its own clock, so boards driven from threads of their own run side by side; a thread's first
 * call starts its clock at that of the first thread that used the simulator since tsim_reset, and
 * a call on a board first brings the caller's clock up to the last time the board was used. */
TSIM_API uint64_t tsim_time_ns(void);
/* 0: never sleep (default). f > 0: simulated time follows f times wall time: each call first lets
 * the wall time since the last one pass (so a program's own sleeps are seen), and a call that waits
 * sleeps until wall time has caught up. A look at the USB events without waiting never sleeps. */
TSIM_API void tsim_set_pacing(double factor);
/* Lets simulated time pass on the host's side, as a wait of the program between calls would (a
 * sleep, a busy loop on the clock), on the calling thread's clock. Records no call. */
TSIM_API void tsim_advance_ns(uint64_t ns);
/* A gang of this many threads, each with handles of its own, is about to start: until that many
 * threads hold handles, the calls of those that already do wait for the others (at most 2 s of
 * wall time), so that the order of calls does not depend on which thread the system started
 * first. 0 (the default, and after tsim_reset or a wait that ran out) expects none. */
TSIM_API void tsim_expect_gang(int threads);

/* ---- Observation --------------------------------------------------------------------------- */

/* One call of a D2XX function (or, on the USB front, of a libusb function). */
typedef struct tsim_call {
    uint64_t time_ns;      /* simulated time when the call returned */
    const char* function;  /* "FT_Write", "libusb_bulk_transfer", ... */
    int board;             /* board id, or -1 when the call names none */
    int channel;           /* interface 0 = A, 1 = B, ...; -1 when none */
    uint32_t status;       /* the status returned */
    uint64_t args[4];      /* scalar arguments in call order: counts, masks, timeouts, index */
    uint32_t count;        /* bytes written/read/queued, or the device count returned */
    const uint8_t* data;   /* bytes written (FT_Write) or delivered (FT_Read); valid until clear */
    uint32_t data_len;
} tsim_call;

TSIM_API size_t tsim_trace_size(void);
TSIM_API int tsim_trace_get(size_t index, tsim_call* out);
TSIM_API void tsim_trace_clear(void);
/* Tracing costs memory on long runs; statistics are kept either way. Default on. */
TSIM_API void tsim_trace_enable(int on);

/* Low GPIO byte of a board's channel A each time its effective pin state changed. */
typedef struct tsim_gpio_event {
    uint64_t time_ns;
    uint8_t value;      /* value byte last set */
    uint8_t direction;  /* direction byte last set; 1 = output */
    uint8_t pins;       /* pin levels as seen on the board (inputs pulled up) */
} tsim_gpio_event;

TSIM_API size_t tsim_gpio_history_size(int board);
TSIM_API int tsim_gpio_history_get(int board, size_t index, tsim_gpio_event* out);

/* One flash command, recorded when chip select rose (or, for reads, ended). */
typedef struct tsim_flash_op {
    uint64_t time_ns;
    uint8_t opcode;
    uint32_t address;   /* 24-bit address, 0 for commands without one */
    uint32_t length;    /* data bytes clocked after the header */
    int prog_b;         /* PROG_B pin level (ADBUS7) when the command ended */
    int accepted;       /* 0 when the chip ignored it (busy, no WEL, unknown opcode) */
} tsim_flash_op;

TSIM_API size_t tsim_flash_ops_size(int board);
/* The flash command log and the pin history grow with the work (about 60 bytes for each page
 * programmed); a long run that reads neither, such as a measure of memory, may go without them.
 * For every board, those added later included. Default on. */
TSIM_API void tsim_history_enable(int on);
TSIM_API int tsim_flash_ops_get(int board, size_t index, tsim_flash_op* out);

typedef struct tsim_stats {
    uint64_t d2xx_calls;     /* calls of D2XX functions (D2XX front) */
    uint64_t usb_transfers;  /* USB transfers modelled, both directions */
    uint64_t usb_bytes_out;  /* host to device */
    uint64_t usb_bytes_in;   /* device to host, payload only */
    /* The USB front's shared high-speed bus: bulk packets carried, both directions, and the bus
     * time they held (bus_busy_ns over a span of time is the bus's load). 0 on the D2XX front. */
    uint64_t bus_packets;
    uint64_t bus_busy_ns;
    /* Calls that stopped waiting for their turn after 2 s of wall time because a thread that holds
     * handles did not call; figures of such a run may vary. */
    uint64_t order_timeouts;
    /* CPU time the threads spent inside the simulator's calls while it was paced (tsim_set_pacing),
     * so that a paced run's CPU splits into the simulator's share and the program's. */
    uint64_t sim_cpu_ns;
} tsim_stats;

TSIM_API void tsim_get_stats(tsim_stats* out);

/* ---- Fault injection ----------------------------------------------------------------------- */

/* The nth call from now (1 = the next) of this function fails with status and moves nothing. */
TSIM_API int tsim_fail_call(const char* function, unsigned nth, uint32_t status);
/* The nth call from now of FT_Write or FT_Read reports success but moves only count bytes. On the
 * USB front: libusb_bulk_transfer, and "out_transfer" (the nth bulk OUT transfer submitted), which
 * moves count bytes and then fails (see sim/usb/README.md). */
TSIM_API int tsim_short_count(const char* function, unsigned nth, uint32_t count);
/* The board is unplugged after this many further calls on it (its handles, opening it; on the USB
 * front the libusb calls on its device), whichever thread makes them. */
TSIM_API int tsim_unplug_after(int board, unsigned calls);
/* The flash never clears its write-in-progress bit after the next program or erase. */
TSIM_API int tsim_set_flash_stuck_busy(int board, int on);
/* The flash's data-out line reads as all ones. */
TSIM_API int tsim_set_data_in_stuck_high(int board, int on);
/* Every read of this flash address through SPI delivers the byte XOR mask. */
TSIM_API int tsim_set_read_bit_error(int board, uint32_t address, uint8_t xor_mask);
/* Removes every injected fault; boards stay plugged in. */
TSIM_API void tsim_clear_faults(void);

#ifdef __cplusplus
}
#endif

#endif
