-- The soak's customers "soak-1" .. "soak-N" (N in psql's :customers), without deposits owed,
-- an administrator, two services and, per customer n, the bookings load.mjs works on:
--   lpad(hex(n))               one to move (reschedules, the detail),
--   lpad(hex(0x10000000 + n))  one with a payment, cancelled with a reason again and again,
--   lpad(hex(0x20000000 + n * 1000 + k)), k < :deletable   payment-free ones, each withdrawn once.
-- All start a month ahead, so no notice rule or past-time check refuses a change.
INSERT INTO users (id, n_first_name, n_last_name, email, account_role, deposits_required)
SELECT 'soak-' || n, 'Soak', 'Customer', 'soak-' || n || '@example.com', 'verified_email', 0
FROM generate_series(1, :customers) AS n;
INSERT INTO users (id, n_first_name, n_last_name, email, account_role)
VALUES ('soak-admin', 'Soak', 'Admin', 'soak-admin@example.com', 'admin');

INSERT INTO services (id, name, description, price, duration_minutes)
VALUES ('svc-cut', 'Cut', 'Wash, cut and finish', 40, 45),
       ('svc-colour', 'Colour', 'Full head colour', 85.5, 120);

CREATE TEMP TABLE soak_seed AS
SELECT lpad(to_hex(n), 12, '0') AS id, n FROM generate_series(1, :customers) AS n
UNION ALL
SELECT lpad(to_hex(268435456 + n), 12, '0'), n FROM generate_series(1, :customers) AS n
UNION ALL
SELECT lpad(to_hex(536870912 + n * 1000 + k), 12, '0'), n
FROM generate_series(1, :customers) AS n, generate_series(0, :deletable - 1) AS k;

INSERT INTO bookings (id, user_id, start_time, created_by)
SELECT id, 'soak-' || n, now() + interval '30 days', 'soak-' || n FROM soak_seed;
INSERT INTO booking_services (booking_id, service_id) SELECT id, 'svc-cut' FROM soak_seed;
INSERT INTO payments (booking_id, payment_type, payment_method, status, amount)
SELECT lpad(to_hex(268435456 + n), 12, '0'), 'deposit', 'online_card', 'completed', 10
FROM generate_series(1, :customers) AS n;
ANALYZE;
