-- One customer with one booking, which every inserted notification names.
INSERT INTO users (id, n_first_name, n_last_name, email, account_role)
VALUES ('bench-customer', 'Ada', 'Lovelace', 'ada@bench.invalid', 'verified_email');
INSERT INTO services (id, name, price, duration_minutes) VALUES ('bench-cut', 'Cut', 30, 45);
INSERT INTO bookings (id, user_id, start_time, created_by)
VALUES ('be0000000001', 'bench-customer', now() + interval '5 days', 'bench-customer');
INSERT INTO booking_services (booking_id, service_id) VALUES ('be0000000001', 'bench-cut');
