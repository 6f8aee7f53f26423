-- Customers "bench-1" .. "bench-N" (N in psql's :customers) without deposits owed,
-- two services, and one booking per customer whose identifier is N in 12 hex digits.
INSERT INTO users (id, n_first_name, n_last_name, email, account_role, deposits_required)
SELECT 'bench-' || n, 'Bench', 'Customer', 'bench-' || n || '@example.com', 'verified_email', 0
FROM generate_series(1, :customers) AS n;

INSERT INTO services (id, name, description, price, duration_minutes)
VALUES ('svc-cut', 'Cut', 'Wash, cut and finish', 40, 45),
       ('svc-colour', 'Colour', 'Full head colour', 85.5, 120);

INSERT INTO bookings (id, user_id, start_time, created_by)
SELECT lpad(to_hex(n), 12, '0'), 'bench-' || n, now() + interval '30 days', 'bench-' || n
FROM generate_series(1, :customers) AS n;
INSERT INTO booking_services (booking_id, service_id)
SELECT lpad(to_hex(n), 12, '0'), 'svc-cut' FROM generate_series(1, :customers) AS n;
INSERT INTO admin_notifications (reason, booking_id, user_id)
SELECT 'pending_booking', lpad(to_hex(n), 12, '0'), 'bench-' || n
FROM generate_series(1, :customers) AS n;
ANALYZE;
